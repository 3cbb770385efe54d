// SDPs modelled on the examples of RFC 4566, 3264, 4568, 5939, 4583 and 4091
// (and one with the codecs the system negotiates): each parses, writes back in
// the writer's line order (the .written file beside it), parses again to the
// same model, and what it writes is read by GStreamer's SDP parser exactly as
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "SdpTestSupport.h"

namespace com::norvane::sip {
namespace {

namespace fs = std::filesystem;
using test::ParseSdp;
using test::SdpModelText;
using test::WrittenSdp;

const fs::path kCorpus = fs::path(KIT_SOURCE_DIR) / "kalvorn/tests/sipmsg/data/sdp";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::vector<std::string> CorpusNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kCorpus)) {
        if (entry.path().extension() == ".sdp") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SdpCorpus : public ::testing::TestWithParam<std::string> {
protected:
    std::string Source() const { return ReadFile(kCorpus / (GetParam() + ".sdp")); }
};

TEST_P(SdpCorpus, WritesBackInLineOrderAndParsesToTheSameModel)
{
    const std::string source = Source();
    ASSERT_FALSE(source.empty());
    const std::string expected = ReadFile(kCorpus / (GetParam() + ".written"));
    for (const std::string& text : {source, WithCrLf(source)}) {
        test::SipLogCapture log;
        auto first = ParseSdp(text);
        ASSERT_EQ(first.result, 1);
        EXPECT_EQ(first.invalidStructure, 0u);
        const std::string written = WrittenSdp(*first.sdp);
        EXPECT_EQ(test::WithLf(written), expected);

        auto second = ParseSdp(written);
        ASSERT_EQ(second.result, 1);
        EXPECT_EQ(SdpModelText(*second.sdp), SdpModelText(*first.sdp));
        EXPECT_EQ(WrittenSdp(*second.sdp), written);
    }
}

TEST_P(SdpCorpus, CopyInAnotherStoreWritesTheSameText)
{
    auto parsed = ParseSdp(Source());
    const std::string written = WrittenSdp(*parsed.sdp);
    auto target = test::NewMessage();
    SessionDescription* copy = parsed->CopyTo(target.get());
    ASSERT_NE(copy, nullptr);
    const std::string model = SdpModelText(*parsed.sdp);
    parsed.store.reset();  // the copy owns nothing of the original
    parsed.text.assign(parsed.text.size(), '#');
    EXPECT_EQ(WrittenSdp(*copy), written);
    EXPECT_EQ(SdpModelText(*copy), model);
}

// What an SDP text says, one field a line, in the form gst-sdp-check prints.
// GStreamer keeps no t=, r= or z= lines, so neither does this.
std::string FieldsOfText(const std::string& text)
{
    std::istringstream lines(text);
    std::ostringstream out;
    std::string line;
    std::string indent;
    auto split = [](const std::string& value, char separator) {
        const auto at = value.find(separator);
        return at == std::string::npos ? std::make_pair(value, std::string())
                                       : std::make_pair(value.substr(0, at), value.substr(at + 1));
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 2 || line[1] != '=') {
            continue;
        }
        const char type = line[0];
        const std::string value = line.substr(2);
        switch (type) {
        case 't':
        case 'r':
        case 'z':
            break;
        case 'c': {
            std::istringstream words(value);
            std::string net, addrtype, address;
            words >> net >> addrtype >> address;
            const auto [host, rest] = split(address, '/');
            const auto [ttl, count] = split(rest, '/');
            out << indent << "c " << net << " " << addrtype << " " << host << " " << (ttl.empty() ? "0" : ttl)
                << " " << (count.empty() ? "0" : count) << "\n";
            break;
        }
        case 'b':
        case 'k':
        case 'a': {
            const auto [name, rest] = split(value, ':');
            out << indent << type << " " << name << " " << rest << "\n";
            break;
        }
        case 'm': {
            std::istringstream words(value);
            std::string media, port, proto, format;
            words >> media >> port >> proto;
            const auto [number, ports] = split(port, '/');
            out << "m " << media << " " << number << " " << (ports.empty() ? "0" : ports) << " " << proto;
            while (words >> format) {
                out << " " << format;
            }
            out << "\n";
            indent = "  ";
            break;
        }
        default:
            out << indent << type << " " << value << "\n";
            break;
        }
    }
    return out.str();
}

// GStreamer's reading of a text; `failure` says why there is none. The helper is built with the
// tests (GStreamer's SDP library is required when they are configured).
std::string GStreamerFields(const std::string& text, std::string& failure)
{
    const fs::path helper = fs::path(KIT_BINARY_DIR) / "bin/gst-sdp-check";
    if (!fs::exists(helper)) {
        failure = "gst-sdp-check is not built";
        return "";
    }
    const fs::path file = fs::temp_directory_path() / ("sdp-corpus-" + std::to_string(::getpid()) + ".sdp");
    std::ofstream(file, std::ios::binary) << text;
    std::string output;
    int status = -1;
    if (FILE* pipe = ::popen((helper.string() + " " + file.string()).c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, read);
        }
        status = ::pclose(pipe);
    }
    fs::remove(file);
    if (status != 0) {
        failure = "gst-sdp-check failed on the written text (status " + std::to_string(status) + ")";
        output.clear();
    }
    return output;
}

TEST_P(SdpCorpus, GStreamerReadsTheWrittenTextAsWritten)
{
    auto parsed = ParseSdp(Source());
    const std::string written = WrittenSdp(*parsed.sdp);
    std::string failure;
    const std::string fields = GStreamerFields(written, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(fields, FieldsOfText(written));
}

INSTANTIATE_TEST_SUITE_P(Rfc, SdpCorpus, ::testing::ValuesIn(CorpusNames()), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
}  // namespace com::norvane::sip
