// A log manager with one listener that keeps every record as "SOURCE TYPE text".
#pragma once

#include <string>
#include <vector>

#include "qlMedia/core/QlCore.h"
#include "qlMedia/core/QlLog.h"

namespace Quellin::test {

class LogCapture {
public:
    LogCapture()
    {
        QlCBaseInit();
        QlLogConstruct(&m_manager);
        QlLogRegisterListener(&m_manager, &Listen, this);
    }
    ~LogCapture() { QlLogDestruct(&m_manager); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QlLogMgr* manager() { return &m_manager; }
    const std::vector<std::string>& lines() const { return m_lines; }
    void clear() { m_lines.clear(); }
    bool Contains(const std::string& line) const
    {
        for (const std::string& kept : m_lines) {
            if (kept == line) {
                return true;
            }
        }
        return false;
    }

private:
    static int Listen(const QlLogRecord* record, void* user)
    {
        static const char* const kTypes[] = {"EXCEP", "ERROR", "WARN", "INFO", "DEBUG", "ENTER", "LEAVE", "SYNC"};
        static_cast<LogCapture*>(user)->m_lines.push_back(std::string(QlLogSourceGetName(record->source)) + " " +
                                                          kTypes[record->type] + " " + record->text);
        return 0;
    }

    QlLogMgr m_manager{};
    std::vector<std::string> m_lines;
};

}  // namespace Quellin::test
