// Answers a NAPTR lookup with the host's records. A record's transport 1 arrives as
// TLS, 2 as TCP, 3 and above as UDP, and 0 as 3 (which the resolution reads as TLS).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VTDNSRecordReporter.h"
#include "VTNAPTRRecord.h"

class VTDNSNAPTRRecordReporter : public VTDNSRecordReporter {
public:
    static std::shared_ptr<VTDNSNAPTRRecordReporter> initWithToken(std::uint64_t token);

    // Passes the records on in their order, with error code -1 when error is true, else 0.
    void reportNAPTRRecords(const std::vector<std::shared_ptr<VTNAPTRRecord>>& records, bool error) const;

    // "<VTDNSNAPTRRecordReporter: 0x...> " and an empty dictionary: the class declares no properties.
    std::string description() const override;

private:
    using VTDNSRecordReporter::VTDNSRecordReporter;
};
