// The application's bundle: the string tables from which the library takes the
// translations of some of its texts. On Linux the host hands the tables in.
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_FOUNDATION_NSBUNDLE_H
#define KALVORN_PLATFORM_FOUNDATION_NSBUNDLE_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "NSObject.h"

namespace platform::foundation {

class NSBundle : public NSObject {
public:
    static std::shared_ptr<NSBundle> mainBundle();

    // The text under the key in the table ("Localizable" when none is named); when the
    // table has none, the value when it is not empty, else the key itself. Any thread.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::optional<std::string>& table) const;

    // Replaces one string table (key to translated text). Any thread.
    void setLocalizedStrings(const std::string& table, std::map<std::string, std::string> strings);

private:
    NSBundle() = default;

    mutable std::mutex m_Mutex;
    std::map<std::string, std::map<std::string, std::string>> m_Tables;
};

}  // namespace platform::foundation

#endif  // KALVORN_PLATFORM_FOUNDATION_NSBUNDLE_H
