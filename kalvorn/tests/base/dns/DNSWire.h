// DNS answer messages (RFC 1035) for the resolver tests, written byte by byte: a header
// and the question, then answer records whose owner points at the question's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantorkit::test {

// The bytes form a complete message after the constructor and after each added record, so a test
// can take them at any point. The adding methods return the writer for chaining.
class CDNSAnswerWriter {
public:
    static constexpr std::uint16_t kSRV = 33;
    static constexpr std::uint16_t kNAPTR = 35;
    static constexpr std::uint16_t kCNAME = 5;

    CDNSAnswerWriter(const std::string& name, std::uint16_t type)
    {
        U16(1);
        // The flags of an ordinary answer: response, recursion desired and available, no error.
        U16(0x8180);
        U16(1);  // question
        U16(0);  // answers, counted as they are added
        U16(0);
        U16(0);
        // Must follow the six 16-bit fields directly: the name then starts at byte 12, where the
        // owner of each record points.
        Name(name);
        U16(type);
        U16(1);
    }

    CDNSAnswerWriter& SRV(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, const std::string& target)
    {
        std::vector<unsigned char> data = {Hi(priority), Lo(priority), Hi(weight), Lo(weight), Hi(port), Lo(port)};
        const std::vector<unsigned char> name = WireName(target);
        data.insert(data.end(), name.begin(), name.end());
        return Record(kSRV, data);
    }

    CDNSAnswerWriter& NAPTR(std::uint16_t order, std::uint16_t preference, const std::string& services,
                            const std::string& replacement)
    {
        // The flags are a counted string, here one byte long and "S"; the services follow with
        // their own length byte, so they may have up to 255 characters.
        std::vector<unsigned char> data = {Hi(order), Lo(order), Hi(preference), Lo(preference), 1, 'S'};
        data.push_back(static_cast<unsigned char>(services.size()));
        data.insert(data.end(), services.begin(), services.end());
        data.push_back(0);  // no regular expression
        const std::vector<unsigned char> name = WireName(replacement);
        data.insert(data.end(), name.begin(), name.end());
        return Record(kNAPTR, data);
    }

    CDNSAnswerWriter& Record(std::uint16_t type, const std::vector<unsigned char>& data)
    {
        // The two top bits mark a compression pointer, and the rest is the offset 12 of the
        // question's name.
        bytes.insert(bytes.end(), {0xC0, 0x0C});
        U16(type);
        U16(1);
        // The time to live has 32 bits, written in two halves: 0 and 60 seconds.
        U16(0);
        U16(60);
        U16(static_cast<std::uint16_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        // The low byte of the answer count. There is no carry into byte 6, so a message can count
        // up to 255 records.
        ++bytes[7];
        return *this;
    }

    // Turns "a.test" into 1 'a' 4 "test" 0. An empty name gives the zero byte alone, like ".".
    // Label lengths are not checked against the limit of 63.
    static std::vector<unsigned char> WireName(const std::string& name)
    {
        std::vector<unsigned char> wire;
        // The root name "." is its zero byte alone.
        std::size_t start = name == "." ? name.size() : 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos) {
                dot = name.size();
            }
            wire.push_back(static_cast<unsigned char>(dot - start));
            wire.insert(wire.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                        name.begin() + static_cast<std::ptrdiff_t>(dot));
            // After a trailing dot this reaches the end, so no empty label is written.
            start = dot + 1;
        }
        wire.push_back(0);
        return wire;
    }

    std::vector<unsigned char> bytes;

private:
    // DNS numbers go high byte first.
    static unsigned char Hi(std::uint16_t value) { return static_cast<unsigned char>(value >> 8); }
    static unsigned char Lo(std::uint16_t value) { return static_cast<unsigned char>(value & 0xFF); }
    void U16(std::uint16_t value) { bytes.insert(bytes.end(), {Hi(value), Lo(value)}); }
    void Name(const std::string& name)
    {
        const std::vector<unsigned char> wire = WireName(name);
        bytes.insert(bytes.end(), wire.begin(), wire.end());
    }
};

}  // namespace vantorkit::test
