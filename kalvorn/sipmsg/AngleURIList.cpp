#include "sipmsg/AngleURIList.h"

#include "sipmsg/Address.h"
#include "sipmsg/Builder.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {

bool AngleURIList::Add(const URI& uri)
{
    URI* entry = NewURIEntry(mStore, mEntries, mCount, mCapacity);
    if (!entry || !entry->Copy(uri)) {
        return false;
    }
    mLast = entry;
    return true;
}

bool AngleURIList::Parse(Scanner& scanner)
{
    do {
        URI uri(mStore);
        if (!ParseAngleURI(scanner, uri) || !Add(uri)) {
            return false;
        }
    } while (scanner.ScanSeparator(','));
    return true;
}

void AngleURIList::Write(Builder& builder) const
{
    for (int i = 0; i < mCount; ++i) {
        if (i > 0) {
            builder.Append(",", 1);
        }
        builder.Append("<", 1);
        mEntries[i].Write(builder);
        builder.Append(">", 1);
    }
}

bool AngleURIList::Copy(const AngleURIList& source)
{
    for (int i = 0; i < source.mCount; ++i) {
        if (!Add(source.mEntries[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace com::norvane::sip
