#include "base/OptionalJSONSerializable.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "support/PythonOracle.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

using FieldPtr = std::shared_ptr<IOptionalJSONSerializable>;

Json::Value Parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << ": " << errors;
    return value;
}

std::string Compact(const Json::Value& value)
{
    std::string text = Json::FastWriter().write(value);
    text.pop_back();  // the writer's line feed
    return text;
}

std::string Written(const IOptionalJSONSerializable& field)
{
    Json::Value value(Json::objectValue);  // ToJson must replace whatever it is given
    field.ToJson(value);
    return Compact(value);
}

FieldPtr MakeString() { return std::make_shared<COptionalJSONSerializableString>(); }
FieldPtr MakeBool() { return std::make_shared<COptionalJSONSerializableBool>(); }
FieldPtr MakeInt32() { return std::make_shared<COptionalJSONSerializableInt32>(); }
FieldPtr MakeUInt32() { return std::make_shared<COptionalJSONSerializableUInt32>(); }
FieldPtr MakeUInt64() { return std::make_shared<COptionalJSONSerializableUInt64>(); }
FieldPtr MakeStringList() { return std::make_shared<COptionalJSONSerializableVector>(&MakeString); }
FieldPtr MakeInt32List() { return std::make_shared<COptionalJSONSerializableVector>(&MakeInt32); }

struct ReadCase {
    const char* name;
    FieldPtr (*make)();
    const char* before;    // JSON read first, or null to start absent
    const char* input;     // JSON read second
    const char* expected;  // JSON the field then writes; "null" while absent
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

const ReadCase kReadCases[] = {
    {"AbsentStringWritesNull", MakeString, nullptr, "null", "null"},
    {"AbsentListWritesNull", MakeStringList, nullptr, "null", "null"},
    {"NullKeepsString", MakeString, R"("x")", "null", R"("x")"},
    {"NullKeepsUInt64", MakeUInt64, "7", "null", "7"},
    {"NullKeepsList", MakeStringList, R"(["a"])", "null", R"(["a"])"},
    {"WrongTypeKeepsInt32", MakeInt32, "7", R"("abc")", "7"},
    {"WrongTypeKeepsList", MakeStringList, R"(["a"])", R"("a")", R"(["a"])"},
    {"NumberIntoString", MakeString, nullptr, "5", "null"},
    {"BoolIntoString", MakeString, nullptr, "true", "null"},
    {"String", MakeString, nullptr, R"("a\"b")", R"("a\"b")"},
    {"BoolTrue", MakeBool, nullptr, "true", "true"},
    {"BoolUpperCaseText", MakeBool, nullptr, R"("TRUE")", "true"},
    {"BoolMixedCaseFalseText", MakeBool, "true", R"("FaLse")", "false"},
    {"BoolYesText", MakeBool, nullptr, R"("yes")", "null"},
    {"BoolNumberOne", MakeBool, nullptr, "1", "null"},
    {"Int32DigitsText", MakeInt32, nullptr, R"("5")", "5"},
    {"Int32NegativeText", MakeInt32, nullptr, R"("-5")", "null"},
    {"Int32LeadingZeroTextIsDecimal", MakeInt32, nullptr, R"("010")", "10"},
    {"Int32EmptyText", MakeInt32, nullptr, R"("")", "0"},
    {"Int32IntegralReal", MakeInt32, nullptr, "3.0", "3"},
    {"Int32FractionalReal", MakeInt32, nullptr, "3.5", "null"},
    {"Int32Minimum", MakeInt32, nullptr, "-2147483648", "-2147483648"},
    {"Int32AboveMaximum", MakeInt32, nullptr, "2147483648", "null"},
    {"Int32Bool", MakeInt32, nullptr, "true", "null"},
    {"UInt32EmptyText", MakeUInt32, nullptr, R"("")", "0"},
    {"UInt32LeadingZeroTextIsOctal", MakeUInt32, nullptr, R"("010")", "8"},
    {"UInt32OctalStopsAtNine", MakeUInt32, nullptr, R"("09")", "0"},
    {"UInt32Maximum", MakeUInt32, nullptr, "4294967295", "4294967295"},
    {"UInt32AboveMaximum", MakeUInt32, "1", "4294967296", "1"},
    {"UInt32Negative", MakeUInt32, nullptr, "-1", "null"},
    {"UInt32IntegralReal", MakeUInt32, nullptr, "3.0", "3"},
    {"UInt64Maximum", MakeUInt64, nullptr, "18446744073709551615", "18446744073709551615"},
    {"UInt64Negative", MakeUInt64, nullptr, "-1", "null"},
    {"UInt64IntegralRealBelowTwoTo64", MakeUInt64, nullptr, "1e19", "10000000000000000000"},
    {"UInt64RealTwoTo64", MakeUInt64, nullptr, "18446744073709551616.0", "null"},
    {"UInt64LeadingZeroTextIsOctal", MakeUInt64, nullptr, R"("010")", "8"},
    {"UInt64LongDigitsText", MakeUInt64, nullptr, R"("18446744073709551615")", "18446744073709551615"},
    {"EmptyArray", MakeStringList, nullptr, "[]", "[]"},
    {"ArrayWritesOnlyPresentElements", MakeStringList, nullptr, R"([null,"x"])", R"(["x"])"},
    {"ArrayReplacesOldElements", MakeStringList, R"(["a","b"])", R"(["c"])", R"(["c"])"},
    {"ArrayOfMixedIntegers", MakeInt32List, nullptr, R"(["1",2,"a",3.5,4.0])", "[1,2,4]"},
    {"ObjectIntoList", MakeStringList, nullptr, R"({"a":"x"})", "null"},
};

class OptionalJSONFieldRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OptionalJSONFieldRead, WritesWhatItRead)
{
    const ReadCase& c = GetParam();
    const FieldPtr field = c.make();
    if (c.before != nullptr) {
        field->FromJson(Parse(c.before));
        ASSERT_TRUE(field->IsSet());
    }
    field->FromJson(Parse(c.input));
    EXPECT_EQ(Written(*field), c.expected);
    EXPECT_EQ(field->IsSet(), std::string(c.expected) != "null");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OptionalJSONFieldRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionalJSONField, ListElementsThatReadNothingStayAbsent)
{
    COptionalJSONSerializableVector list(&MakeString);
    list.FromJson(Parse(R"([null,"x",5])"));
    ASSERT_TRUE(list.GetValue().IsPresent());
    const JSONElementList& elements = *list.GetValue();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_FALSE(elements[0]->IsSet());
    EXPECT_TRUE(elements[1]->IsSet());
    EXPECT_FALSE(elements[2]->IsSet());
}

TEST(OptionalJSONField, TypeTestsAnswerForTheirOwnKindOnly)
{
    const FieldPtr fields[] = {MakeString(), MakeBool(), MakeInt32(), MakeUInt32(), MakeUInt64(), MakeStringList(),
                               std::make_shared<COptionalJSONSerializableObject>()};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const bool answers[] = {fields[i]->IsString(), fields[i]->IsBool(),   fields[i]->IsInt32(),
                                fields[i]->IsUInt32(), fields[i]->IsUInt64(), fields[i]->IsVector(),
                                fields[i]->IsObject()};
        for (std::size_t j = 0; j < std::size(answers); ++j) {
            EXPECT_EQ(answers[j], i == j) << "field " << i << ", test " << j;
        }
    }
}

TEST(OptionalJSONField, EqualsComparesKindPresenceAndValue)
{
    EXPECT_TRUE(MakeInt32()->Equals(*MakeInt32()));
    EXPECT_TRUE(MakeStringList()->Equals(*MakeStringList()));
    EXPECT_FALSE(MakeInt32()->Equals(*MakeUInt32()));
    EXPECT_FALSE(MakeString()->Equals(*MakeStringList()));

    COptionalJSONSerializableInt32 zero;
    zero.SetValue(0);
    EXPECT_FALSE(zero.Equals(*MakeInt32())) << "absent reads as 0 but presence differs";
    EXPECT_FALSE(MakeInt32()->Equals(zero));
    COptionalJSONSerializableInt32 otherZero;
    otherZero.SetValue(0);
    EXPECT_TRUE(zero.Equals(otherZero));
    otherZero.SetValue(1);
    EXPECT_FALSE(zero.Equals(otherZero));

    const FieldPtr a = MakeStringList();
    const FieldPtr b = MakeStringList();
    a->FromJson(Parse(R"(["x",null])"));
    b->FromJson(Parse(R"(["x",null])"));
    EXPECT_TRUE(a->Equals(*b));
    b->FromJson(Parse(R"(["x"])"));
    EXPECT_FALSE(a->Equals(*b)) << "an absent element still counts";
    b->FromJson(Parse(R"(["x","y"])"));
    EXPECT_FALSE(a->Equals(*b));
}

TEST(OptionalJSONField, CopyToNeverMakesTheTargetAbsent)
{
    COptionalJSONSerializableString source("x");
    const auto target = std::make_shared<COptionalJSONSerializableString>("old");
    COptionalJSONSerializableString().CopyTo(target);
    EXPECT_EQ(*target->GetValue(), "old");
    const auto absentTarget = std::make_shared<COptionalJSONSerializableString>();
    COptionalJSONSerializableString().CopyTo(absentTarget);
    EXPECT_FALSE(absentTarget->IsSet());

    source.CopyTo(target);
    EXPECT_EQ(*target->GetValue(), "x");
    const auto otherKind = std::make_shared<COptionalJSONSerializableInt32>();
    source.CopyTo(otherKind);
    EXPECT_FALSE(otherKind->IsSet());
    source.CopyTo(nullptr);
}

TEST(OptionalJSONField, ListCopyIsDeepAndUsesTheSourceFactory)
{
    COptionalJSONSerializableVector source(&MakeString);
    source.FromJson(Parse(R"(["a",null,"b"])"));
    const auto target = std::make_shared<COptionalJSONSerializableVector>(&MakeInt32);
    target->FromJson(Parse("[1]"));

    source.CopyTo(target);
    ASSERT_TRUE(target->Equals(source));
    const JSONElementList& copied = *target->GetValue();
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_NE(copied[0], (*source.GetValue())[0]);
    EXPECT_TRUE(copied[0]->IsString());
    EXPECT_FALSE(copied[1]->IsSet());
}

TEST(OptionalJSONField, ResetEmptiesTextAndList)
{
    COptionalJSONSerializableString text("x");
    text.Reset();
    EXPECT_FALSE(text.IsSet());
    EXPECT_EQ(text.GetValue().ValueOrDefault(), "");

    COptionalJSONSerializableVector list(&MakeString, {MakeString()});
    EXPECT_TRUE(list.IsSet());
    list.Reset();
    EXPECT_FALSE(list.IsSet());
    EXPECT_TRUE(list.GetValue().ValueOrDefault().empty());
}

// A document of every member kind, as the protocol documents are built.
class CElement : public COptionalJSONSerializableObject {
public:
    CElement()
    {
        AddStringField("id");
        AddUInt32Field("n");
    }
    static std::shared_ptr<IOptionalJSONSerializable> Create() { return std::make_shared<CElement>(); }
};

class CDocument : public COptionalJSONSerializableObject {
public:
    CDocument()
    {
        AddStringField("text");
        AddBoolField("flag");
        AddInt32Field("signed");
        AddUInt32Field("unsigned");
        AddUInt64Field("big");
        AddVectorField("names", &MakeString);
        AddVectorField("elements", &CElement::Create);
        AddObjectField("inner", std::make_shared<CElement>());
    }
};

TEST(OptionalJSONObject, WritesOnlyPresentMembersCompactly)
{
    CDocument document;
    EXPECT_EQ(document.ToJsonString(), "null\n");
    document.SetStringField("text", "x");
    EXPECT_EQ(document.ToJsonString(), "{\"text\":\"x\"}\n");
    document.GetObjectField("inner")->SetStringField("id", "i");
    document.SetVectorField("names", {});
    EXPECT_EQ(document.ToJsonString(), "{\"inner\":{\"id\":\"i\"},\"names\":[],\"text\":\"x\"}\n");
}

TEST(OptionalJSONObject, ReadsItsMembersAndIgnoresOtherKeys)
{
    COptionalJSONSerializableObject document;
    document.AddStringField("a");
    document.AddInt32Field("c");
    document.FromJson(Parse(R"({"a":"x","b":1})"));
    EXPECT_EQ(*document.GetStringField("a"), "x");
    EXPECT_FALSE(document.GetInt32Field("c").IsPresent());
    EXPECT_EQ(document.ToJsonString(), "{\"a\":\"x\"}\n");
}

TEST(OptionalJSONObject, InputOfAnotherTypeChangesNothing)
{
    CDocument document;
    document.FromJson(Parse(R"({"text":"x","inner":{"id":"i"},"elements":[{"id":"e"}]})"));
    const std::string before = document.ToJsonString();
    for (const char* input : {R"("text")", "5", "-1.5", "true", R"(["text"])", "[]", "null", "{}"}) {
        document.FromJson(Parse(input));
        EXPECT_EQ(document.ToJsonString(), before) << input;
    }
    // The same inputs where a member or a list element should be an object.
    for (const char* input : {R"({"inner":"i"})", R"({"inner":7})", R"({"inner":["i"]})", R"({"inner":false})",
                              R"({"elements":["e",3,[{"id":"x"}],null]})"}) {
        CDocument other;
        other.FromJson(Parse(input));
        EXPECT_FALSE(other.GetObjectField("inner")->IsSet()) << input;
    }
    CDocument listed;
    listed.FromJson(Parse(R"({"elements":["e",{"id":"x"}]})"));
    EXPECT_EQ(listed.ToJsonString(), "{\"elements\":[{\"id\":\"x\"}]}\n");
}

TEST(OptionalJSONObject, ListOfObjectsHoldsFactoryMadeElements)
{
    CDocument document;
    document.FromJson(Parse(R"({"elements":[{"id":"a","n":1},{"id":"b","n":"2"}]})"));
    const JSONElementList elements = *document.GetVectorField("elements");
    ASSERT_EQ(elements.size(), 2u);
    const auto first = std::dynamic_pointer_cast<CElement>(elements[0]);
    const auto second = std::dynamic_pointer_cast<CElement>(elements[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first->GetStringField("id"), "a");
    EXPECT_EQ(*second->GetUInt32Field("n"), 2u);
    EXPECT_EQ((*document.GetVectorField("elements"))[0], elements[0]) << "getters share the elements";
}

TEST(OptionalJSONObject, GetAndSetOnlyTouchExistingMembersOfTheirKind)
{
    CDocument document;
    document.SetStringField("missing", "x");
    EXPECT_FALSE(document.GetStringField("missing").IsPresent());
    document.SetInt32Field("text", 5);
    EXPECT_FALSE(document.GetInt32Field("text").IsPresent());
    document.SetStringField("text", "x");
    EXPECT_FALSE(document.GetUInt32Field("text").IsPresent());
    document.SetBoolField("flag", false);
    EXPECT_EQ(document.GetBoolField("flag"), COptional<bool>(false));
    document.SetUInt32Field("unsigned", 4000000000u);
    document.SetInt32Field("signed", -3);
    EXPECT_EQ(document.ToJsonString(),
              "{\"flag\":false,\"signed\":-3,\"text\":\"x\",\"unsigned\":4000000000}\n");
    EXPECT_EQ(document.GetStringFieldLength("text"), 1u);
    EXPECT_EQ(document.GetStringFieldLength("signed"), 0u) << "not text";
    EXPECT_EQ(document.GetStringFieldLength("missing"), 0u);

    const auto detached = document.GetObjectField("missing");
    detached->AddStringField("a", "x");
    EXPECT_FALSE(document.GetObjectField("missing")->IsSet());
    EXPECT_FALSE(document.GetObjectField("text")->IsSet());
}

TEST(OptionalJSONObject, AddReplacesAMemberOfTheSameName)
{
    COptionalJSONSerializableObject document;
    document.AddStringField("a", "x");
    document.AddInt32Field("a");
    EXPECT_FALSE(document.GetStringField("a").IsPresent());
    document.SetInt32Field("a", 1);
    EXPECT_EQ(document.ToJsonString(), "{\"a\":1}\n");
}

TEST(OptionalJSONObject, SetObjectFieldStoresTheGivenObject)
{
    CDocument document;
    const auto replacement = std::make_shared<CElement>();
    replacement->SetStringField("id", "r");
    document.SetObjectField("inner", replacement);
    EXPECT_EQ(document.GetObjectField("inner"), replacement);
    document.SetObjectField("added", replacement);
    EXPECT_EQ(document.GetObjectField("added"), replacement);
    document.SetObjectField("text", replacement);
    EXPECT_FALSE(document.GetObjectField("text")->IsSet()) << "a member of another kind stays";

    document.SetObjectField("inner", nullptr);
    EXPECT_FALSE(replacement->IsSet());
    EXPECT_EQ(document.GetObjectField("inner"), replacement);
}

TEST(OptionalJSONObject, DirectionsLimitReadingAndWriting)
{
    COptionalJSONSerializableObject document;
    document.AddStringField("in", "a", eJSON_FIELD_READ_ONLY);
    document.AddStringField("out", "b", eJSON_FIELD_WRITE_ONLY);
    document.AddBoolField("both", eJSON_FIELD_READ_WRITE, true);
    EXPECT_EQ(document.ToJsonString(), "{\"out\":\"b\"}\n");
    document.FromJson(Parse(R"({"in":"c","out":"d","both":true})"));
    EXPECT_EQ(*document.GetStringField("in"), "c");
    EXPECT_EQ(*document.GetStringField("out"), "b");
    EXPECT_EQ(document.ToJsonString(), "{\"both\":true,\"out\":\"b\"}\n");
}

TEST(OptionalJSONObject, EqualsLooksAtItsOwnMembersOnly)
{
    CDocument a;
    CDocument b;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_TRUE(a.Equals(a));
    a.GetObjectField("inner")->SetUInt32Field("n", 1);
    EXPECT_FALSE(a.Equals(b));
    b.FromJson(Parse(R"({"inner":{"n":1}})"));
    EXPECT_TRUE(a.Equals(b));

    COptionalJSONSerializableObject empty;
    EXPECT_TRUE(empty.Equals(a));
    EXPECT_FALSE(a.Equals(empty)) << "a member the other lacks";
    EXPECT_FALSE(a.Equals(*MakeString()));
}

TEST(OptionalJSONObject, CopyToMergesMatchingMembersOnly)
{
    CDocument source;
    source.FromJson(Parse(R"({"text":"x","signed":-1,"inner":{"id":"i"},"names":["n"]})"));
    const auto target = std::make_shared<COptionalJSONSerializableObject>();
    target->AddStringField("text");
    target->AddUInt32Field("signed");  // same name, other kind
    target->AddStringField("kept", "k");
    const auto inner = std::make_shared<COptionalJSONSerializableObject>();
    inner->AddStringField("id");
    target->AddObjectField("inner", inner);

    source.CopyTo(target);
    EXPECT_EQ(target->ToJsonString(), "{\"inner\":{\"id\":\"i\"},\"kept\":\"k\",\"text\":\"x\"}\n");
    EXPECT_EQ(target->GetObjectField("inner"), inner) << "members are filled, not replaced";

    const auto untouched = std::make_shared<CDocument>();
    CDocument().CopyTo(untouched);
    EXPECT_FALSE(untouched->IsSet());
}

TEST(OptionalJSONObject, ResetKeepsTheMembers)
{
    CDocument document;
    document.FromJson(Parse(R"({"text":"x","inner":{"id":"i"}})"));
    ASSERT_TRUE(document.IsSet());
    document.Reset();
    EXPECT_FALSE(document.IsSet());
    document.SetStringField("text", "y");
    EXPECT_EQ(*document.GetStringField("text"), "y");
}

TEST(OptionalJSONObject, CompactTextMatchesPython)
{
    CDocument document;
    document.SetStringField("text", "quote\" back\\ tab\t nl\n \x01 caf\xc3\xa9 /");
    document.SetBoolField("flag", true);
    document.SetInt32Field("signed", -2147483647 - 1);
    document.SetUInt32Field("unsigned", 4294967295u);
    document.FromJson(Parse(R"({"big":18446744073709551615,"names":["b","A",null,""],)"
                            R"("elements":[{"id":"e1","n":0},{},{"n":"010"}]})"));
    document.GetObjectField("inner")->SetStringField("id", "");

    const auto expected = test::RunPython(R"(import json
doc = {
    "text": "quote\" back\\ tab\t nl\n \x01 caf\u00e9 /",
    "flag": True,
    "signed": -2147483648,
    "unsigned": 4294967295,
    "big": 18446744073709551615,
    "names": ["b", "A", ""],
    "elements": [{"id": "e1", "n": 0}, {"n": 8}],
    "inner": {"id": ""},
}
print(json.dumps(doc, separators=(",", ":"), sort_keys=True))
)");
    KIT_CHECK_PYTHON_RAN(expected);
    EXPECT_EQ(document.ToJsonString(), *expected);
}

TEST(OptionalJSONObjectDeathTest, BrokenPreconditionsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink stderrSink;
    COptionalJSONSerializableObject document;
    EXPECT_DEATH(document.AddStringField(""),
                 R"(Assertion failed: \(!sName\.empty\(\)\) at src/base/OptionalJSONSerializable\.cpp:[0-9]+\. )"
                 R"(JSON Object Property name cannot be empty\.)");
    EXPECT_DEATH(document.AddVectorField("list", nullptr),
                 R"(Assertion failed: \(pCreateElementMethod != NULL\) at .*\. pCreateElementMethod cannot be NULL\.)");
    EXPECT_DEATH(document.AddObjectField("", nullptr), R"(\(!sName\.empty\(\)\))");
    EXPECT_DEATH(document.AddObjectField("object", nullptr),
                 R"(Assertion failed: \(pValue != NULL\) at .*\. JSON Object Property value cannot be empty\.)");
}

}  // namespace
}  // namespace vantorkit
