// Answers an SRV lookup with the host's records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VTDNSRecordReporter.h"
#include "VTSRVRecord.h"

class VTDNSSRVRecordReporter : public VTDNSRecordReporter {
public:
    static std::shared_ptr<VTDNSSRVRecordReporter> initWithToken(std::uint64_t token);

    // Passes the records on in their order, with error code -1 when error is true, else 0.
    void reportSRVRecords(const std::vector<std::shared_ptr<VTSRVRecord>>& records, bool error) const;

    // "<VTDNSSRVRecordReporter: 0x...> " and an empty dictionary: the class declares no properties.
    std::string description() const override;

private:
    using VTDNSRecordReporter::VTDNSRecordReporter;
};
