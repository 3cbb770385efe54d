// Optional JSON fields: every document exchanged with the call service is a
// tree of them. A field holds a value or is absent; an absent field is never
// written, and input of an unexpected JSON type leaves a field as it was.
// Fields read and write Json::Value trees, never JSON text (except
// ToJsonString of an object). They have no lock; an object locks its member
// table only.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Optional.h"
#include "base/SyncLock.h"

namespace vantorkit {

class IOptionalJSONSerializable {
public:
    virtual ~IOptionalJSONSerializable() = default;

    // Replaces value by the field's JSON form; an absent field writes null.
    virtual void ToJson(Json::Value& value) const = 0;
    // Takes an accepted input and marks the field present; anything else
    // (null included) changes nothing. Never makes a present field absent.
    virtual void FromJson(const Json::Value& value) = 0;
    virtual bool IsSet() const = 0;
    virtual void Reset() = 0;
    virtual bool Equals(const IOptionalJSONSerializable& other) const = 0;
    // Copies a present value into a target of the same kind; never makes the target absent.
    virtual void CopyTo(const std::shared_ptr<IOptionalJSONSerializable>& pTarget) const = 0;

    virtual bool IsString() const { return false; }
    virtual bool IsBool() const { return false; }
    virtual bool IsInt32() const { return false; }
    virtual bool IsUInt32() const { return false; }
    virtual bool IsUInt64() const { return false; }
    virtual bool IsVector() const { return false; }
    virtual bool IsObject() const { return false; }
};

using JSONElementList = std::vector<std::shared_ptr<IOptionalJSONSerializable>>;
// Makes a new, absent element of a list's element kind.
using JSONElementFactory = std::function<std::shared_ptr<IOptionalJSONSerializable>()>;

// What the leaf kinds share: a value in a COptional, compared and copied only
// between fields of the same kind. Kind supplies FromJson and ToJsonValue.
template <typename T, typename Kind>
class COptionalJSONSerializableValue : public IOptionalJSONSerializable {
public:
    using ValueType = T;

    COptionalJSONSerializableValue() = default;
    explicit COptionalJSONSerializableValue(T value) : m_Value(std::move(value)) {}

    const COptional<T>& GetValue() const { return m_Value; }
    void SetValue(T value) { m_Value.Set(std::move(value)); }

    void ToJson(Json::Value& value) const override
    {
        value = m_Value.IsPresent() ? Kind::ToJsonValue(*m_Value) : Json::Value();
    }
    bool IsSet() const override { return m_Value.IsPresent(); }
    void Reset() override { m_Value.Reset(); }
    bool Equals(const IOptionalJSONSerializable& other) const override
    {
        const auto* pOther = dynamic_cast<const Kind*>(&other);
        return pOther != nullptr && pOther->IsSet() == IsSet() &&
               pOther->GetValue().ValueOrDefault() == m_Value.ValueOrDefault();
    }
    void CopyTo(const std::shared_ptr<IOptionalJSONSerializable>& pTarget) const override
    {
        auto* pKind = dynamic_cast<Kind*>(pTarget.get());
        if (pKind != nullptr && m_Value.IsPresent()) {
            pKind->SetValue(*m_Value);
        }
    }

protected:
    COptional<T> m_Value;
};

// A JSON string.
class COptionalJSONSerializableString : public COptionalJSONSerializableValue<std::string, COptionalJSONSerializableString> {
public:
    using COptionalJSONSerializableValue::COptionalJSONSerializableValue;
    static Json::Value ToJsonValue(const std::string& value) { return Json::Value(value); }
    void FromJson(const Json::Value& value) override;
    bool IsString() const override { return true; }
};

// A JSON boolean; also reads the strings "true" and "false" in any case.
class COptionalJSONSerializableBool : public COptionalJSONSerializableValue<bool, COptionalJSONSerializableBool> {
public:
    static Json::Value ToJsonValue(bool value) { return Json::Value(value); }
    void FromJson(const Json::Value& value) override;
    bool IsBool() const override { return true; }
};

// Integer kinds: a JSON number that is an integer in range (3.0 counts), or a
// digits-only JSON string through the C conversions (decimal atoi for Int32;
// automatic base for the unsigned kinds, so "010" is 8). Strings are not range-checked.
class COptionalJSONSerializableInt32 : public COptionalJSONSerializableValue<std::int32_t, COptionalJSONSerializableInt32> {
public:
    static Json::Value ToJsonValue(std::int32_t value) { return Json::Value(static_cast<Json::Int>(value)); }
    void FromJson(const Json::Value& value) override;
    bool IsInt32() const override { return true; }
};

class COptionalJSONSerializableUInt32
    : public COptionalJSONSerializableValue<std::uint32_t, COptionalJSONSerializableUInt32> {
public:
    static Json::Value ToJsonValue(std::uint32_t value) { return Json::Value(static_cast<Json::UInt>(value)); }
    void FromJson(const Json::Value& value) override;
    bool IsUInt32() const override { return true; }
};

class COptionalJSONSerializableUInt64
    : public COptionalJSONSerializableValue<std::uint64_t, COptionalJSONSerializableUInt64> {
public:
    static Json::Value ToJsonValue(std::uint64_t value) { return Json::Value(static_cast<Json::UInt64>(value)); }
    void FromJson(const Json::Value& value) override;
    bool IsUInt64() const override { return true; }
};

// A JSON array of fields of one kind, made by the factory. Elements are shared,
// not copied, with whoever handed them in or asked for them.
class COptionalJSONSerializableVector : public IOptionalJSONSerializable {
public:
    using ValueType = JSONElementList;

    // Absent and empty.
    explicit COptionalJSONSerializableVector(JSONElementFactory pCreateElementMethod);
    // Present with the given elements.
    COptionalJSONSerializableVector(JSONElementFactory pCreateElementMethod, JSONElementList elements);

    const COptional<JSONElementList>& GetValue() const { return m_Value; }
    void SetValue(JSONElementList elements) { m_Value.Set(std::move(elements)); }

    void ToJson(Json::Value& value) const override;
    void FromJson(const Json::Value& value) override;
    bool IsSet() const override { return m_Value.IsPresent(); }
    void Reset() override { m_Value.Reset(); }
    bool Equals(const IOptionalJSONSerializable& other) const override;
    void CopyTo(const std::shared_ptr<IOptionalJSONSerializable>& pTarget) const override;
    bool IsVector() const override { return true; }

private:
    JSONElementFactory m_pCreateElementMethod;
    COptional<JSONElementList> m_Value;
};

// Who reads and writes a member: read-only members are never written by
// ToJson, write-only members never read by FromJson.
enum etJSONFieldDirection : std::int32_t {
    eJSON_FIELD_READ_WRITE = 0,
    eJSON_FIELD_READ_ONLY = 1,
    eJSON_FIELD_WRITE_ONLY = 2,
};

// A JSON object of named member fields, visited in byte order of the names.
// Present when any member is present. Base of every protocol document: a
// document adds its members in its constructor and wraps Get/Set with its keys.
class COptionalJSONSerializableObject : public IOptionalJSONSerializable {
public:
    COptionalJSONSerializableObject() = default;
    ~COptionalJSONSerializableObject() override = default;
    COptionalJSONSerializableObject(const COptionalJSONSerializableObject&) = delete;
    COptionalJSONSerializableObject& operator=(const COptionalJSONSerializableObject&) = delete;

    // Stores each present member under its name; the output is touched only by
    // these stores, so an object without present members leaves it as it was.
    void ToJson(Json::Value& value) const override;
    // Lets each member read the entry of its name. Input that is not a JSON
    // object (null, text, number, array, boolean) changes nothing.
    void FromJson(const Json::Value& value) override;
    bool IsSet() const override;
    // Resets every member; the members stay.
    void Reset() override;
    // Every member of this object equals the other's member of that name.
    bool Equals(const IOptionalJSONSerializable& other) const override;
    // Merges present values into the target's members of the same name and kind.
    void CopyTo(const std::shared_ptr<IOptionalJSONSerializable>& pTarget) const override;
    bool IsObject() const override { return true; }

    // Compact JSON (no white space, members in name order) and a line feed.
    std::string ToJsonString() const;

    // Add replaces a member of the same name. An empty name is fatal.
    void AddStringField(const std::string& sName, etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    // Present with the text, so it is written even if nothing else sets it.
    void AddStringField(const std::string& sName, const std::string& sValue,
                        etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    void AddBoolField(const std::string& sName, etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    // Absent, as the two-argument form: an unset field is never read or written,
    // so the value it stands for is the caller's fallback when it reads the field.
    void AddBoolField(const std::string& sName, etJSONFieldDirection eDirection, bool bDefaultValue);
    void AddInt32Field(const std::string& sName, etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    void AddUInt32Field(const std::string& sName, etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    void AddUInt64Field(const std::string& sName, etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    // An empty factory is fatal.
    void AddVectorField(const std::string& sName, const JSONElementFactory& pCreateElementMethod,
                        etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    void AddVectorField(const std::string& sName, const JSONElementFactory& pCreateElementMethod,
                        const JSONElementList& elements, etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);
    // The member is the given object, shared. A null object is fatal.
    void AddObjectField(const std::string& sName, const std::shared_ptr<COptionalJSONSerializableObject>& pValue,
                        etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE);

    // Absent when the member is missing, of another kind or unset.
    COptional<std::string> GetStringField(const std::string& sName) const;
    COptional<bool> GetBoolField(const std::string& sName) const;
    COptional<std::int32_t> GetInt32Field(const std::string& sName) const;
    COptional<std::uint32_t> GetUInt32Field(const std::string& sName) const;
    COptional<std::uint64_t> GetUInt64Field(const std::string& sName) const;
    COptional<JSONElementList> GetVectorField(const std::string& sName) const;
    // The length of a text member, read without a copy of the text; 0 when it is absent.
    std::size_t GetStringFieldLength(const std::string& sName) const;
    // The member object itself; a new empty object, owned by no document, when
    // the member is missing or not an object.
    std::shared_ptr<COptionalJSONSerializableObject> GetObjectField(const std::string& sName) const;

    // Set never creates a member and ignores one of another kind.
    void SetStringField(const std::string& sName, const std::string& sValue);
    void SetBoolField(const std::string& sName, bool bValue);
    void SetInt32Field(const std::string& sName, std::int32_t nValue);
    void SetUInt32Field(const std::string& sName, std::uint32_t unValue);
    void SetVectorField(const std::string& sName, const JSONElementList& elements);
    // Non-null: the member becomes the given object (added when missing).
    // Null: resets the existing object member.
    void SetObjectField(const std::string& sName, const std::shared_ptr<COptionalJSONSerializableObject>& pValue);

private:
    struct CMember {
        std::shared_ptr<IOptionalJSONSerializable> pField;
        etJSONFieldDirection eDirection = eJSON_FIELD_READ_WRITE;
    };

    void AddField(const std::string& sName, std::shared_ptr<IOptionalJSONSerializable> pField,
                  etJSONFieldDirection eDirection);
    std::shared_ptr<IOptionalJSONSerializable> FindField(const std::string& sName) const;

    template <typename Kind>
    COptional<typename Kind::ValueType> GetFieldValue(const std::string& sName) const
    {
        const auto pField = std::dynamic_pointer_cast<Kind>(FindField(sName));
        return pField ? pField->GetValue() : COptional<typename Kind::ValueType>();
    }
    template <typename Kind>
    void SetFieldValue(const std::string& sName, typename Kind::ValueType value)
    {
        if (const auto pField = std::dynamic_pointer_cast<Kind>(FindField(sName))) {
            pField->SetValue(std::move(value));
        }
    }

    mutable CSyncLock m_Lock;
    std::map<std::string, CMember> m_Members;
};

}  // namespace vantorkit
