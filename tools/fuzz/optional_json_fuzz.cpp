// fuzz-lib: kalvorn_static
// JSON from the call service into a document with members of every kind:
// FromJson must never abort, and the text written must read back to itself.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/OptionalJSONSerializable.h"

namespace {

using vantorkit::COptionalJSONSerializableObject;
using vantorkit::IOptionalJSONSerializable;

class CFuzzElement : public COptionalJSONSerializableObject {
public:
    CFuzzElement()
    {
        AddStringField("id");
        AddBoolField("on");
        AddUInt64Field("size");
    }
    static std::shared_ptr<IOptionalJSONSerializable> Create() { return std::make_shared<CFuzzElement>(); }
};

class CFuzzDocument : public COptionalJSONSerializableObject {
public:
    CFuzzDocument()
    {
        AddStringField("text");
        AddBoolField("flag");
        AddInt32Field("signed");
        AddUInt32Field("unsigned");
        AddUInt64Field("big");
        AddVectorField("names", [] { return std::make_shared<vantorkit::COptionalJSONSerializableString>(); });
        AddVectorField("numbers", [] { return std::make_shared<vantorkit::COptionalJSONSerializableInt32>(); });
        AddVectorField("elements", &CFuzzElement::Create);
        AddObjectField("inner", std::make_shared<CFuzzElement>());
    }
};

bool Parse(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Json::Value input;
    try {
        if (!Parse(std::string(reinterpret_cast<const char*>(data), size), input)) {
            return 0;
        }
    } catch (const std::exception&) {
        return 0;  // the parser's own limits (nesting depth) throw
    }
    CFuzzDocument document;
    document.FromJson(input);
    if (input.isObject()) {
        document.FromJson(input["inner"]);  // whatever one member holds, read as a whole document
    }
    const std::string text = document.ToJsonString();

    Json::Value written;
    CFuzzDocument again;
    if (!Parse(text, written)) {
        std::abort();
    }
    again.FromJson(written);
    if (again.ToJsonString() != text) {
        std::abort();
    }
    return 0;
}
