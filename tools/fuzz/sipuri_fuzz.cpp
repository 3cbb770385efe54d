// fuzz-lib: sipmsg
// fuzz-seeds: sip
// The SIP text core on outside text: URIs, addresses, parameter lists, the
// small values and every reader of the scanner, each parsed and written back.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sipmsg/Address.h"
#include "sipmsg/AngleURIList.h"
#include "sipmsg/Builder.h"
#include "sipmsg/Media.h"
#include "sipmsg/OptionTag.h"
#include "sipmsg/OutboundServerAddress.h"
#include "sipmsg/RStore.h"
#include "sipmsg/ReasonInfo.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/TypedTime.h"
#include "sipmsg/URI.h"

using namespace com::norvane::sip;

namespace {

// A small arena, so running out of it is exercised too.
constexpr std::uint32_t kArenaSize = 2048;

template <class Parse>
void OnText(const char* text, std::int32_t length, Parse parse)
{
    std::unique_ptr<RStore, RStoreRelease> store(RStore::New(kArenaSize, 1, 0));
    if (!store) {
        return;
    }
    Scanner scanner(text, length);
    Builder output;
    parse(scanner, store.get(), output);
}

void SweepScanner(const char* text, std::int32_t length)
{
    std::unique_ptr<RStore, RStoreRelease> store(RStore::New(kArenaSize, 1, 0));
    Scanner scanner(text, length);
    TextRef a, b, c;
    std::uint32_t scheme = 0;
    // Each round moves forward by at least one byte.
    for (int round = 0; !scanner.AtEnd() && round < 4096; ++round) {
        const std::int32_t start = scanner.mPos;
        switch (round % 16) {
        case 0: scanner.ScanLine(store.get()); break;
        case 1: scanner.ScanQuoted(); break;
        case 2: scanner.ScanComment(); break;
        case 3: scanner.ScanHostReference(a, b, c, scheme); break;
        case 4: scanner.ScanParam(',', true); break;
        case 5: scanner.ScanTokenList(store.get()); break;
        case 6: scanner.ScanFieldLine(store.get()); break;
        case 7: scanner.ScanMethod(); break;
        case 8: scanner.ScanTokenOrQuoted(a); break;
        case 9: scanner.ScanDisplayText(a); break;
        case 10: scanner.ScanPhoneNumber(); break;
        case 11: scanner.ScanBool(); break;
        case 12: scanner.ScanDouble(); break;
        case 13:
            scanner.mLimit = scanner.mLength / 2;
            scanner.ScanUntil(';');
            break;
        case 14: scanner.ScanCRLF(); break;
        default: scanner.ScanLine(nullptr); break;
        }
        if (scanner.mPos <= start) {
            scanner.SetPosition(start + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const auto length = static_cast<std::int32_t>(size);

    OnText(text, length, [](Scanner& scanner, RStoreBase* store, Builder& output) {
        URI uri(store);
        if (uri.Parse(scanner)) {
            uri.Write(output);
            URI copy(store);
            copy.Copy(uri);
            copy.MoveToStore(store);
        }
        URI::UnescapeURIString(store, TextRef(scanner.mBuffer, static_cast<std::uint32_t>(scanner.mLength)));
    });
    OnText(text, length, [](Scanner& scanner, RStoreBase* store, Builder& output) {
        Address address(store);
        if (address.Parse(scanner)) {
            address.Write(output);
        }
        Parameters params(3);
        if (params.Parse(scanner, store, ';', true)) {
            params.Write(output);
        }
    });
    OnText(text, length, [](Scanner& scanner, RStoreBase* store, Builder& output) {
        OutboundServerAddress server(store);
        server.Parse(scanner);
        server.Write(output);
        AngleURIList list(store);
        list.Parse(scanner);
        list.Write(output);
    });
    OnText(text, length, [](Scanner& scanner, RStoreBase* store, Builder& output) {
        ReasonInfo reason;
        if (reason.Parse(scanner, store)) {
            reason.Write(output);
        }
        std::uint32_t tags = 0;
        OptionTag::Parse(scanner, tags);
        OptionTag::Write(tags, output);
        Media media;
        media.Parse(scanner, store);
        media.Write(output);
        TypedTime time;
        if (TypedTime::ParseTyped(scanner, time)) {
            time.Write(output, true);
        }
    });
    SweepScanner(text, length);
    return 0;
}
