// Answers an A-record lookup: the host's address texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VTDNSRecordReporter.h"

class VTDNSARecordReporter : public VTDNSRecordReporter {
public:
    static std::shared_ptr<VTDNSARecordReporter> initWithToken(std::uint64_t token);

    // Passes the records on in their order, with error code -1 when error is true, else 0.
    void reportARecords(const std::vector<std::string>& records, bool error) const;

    // "<VTDNSARecordReporter: 0x...> " and an empty dictionary: the class declares no properties.
    std::string description() const override;

private:
    using VTDNSRecordReporter::VTDNSRecordReporter;
};
