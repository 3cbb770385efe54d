#include "base/OptionalJSONSerializable.h"

#include <json/writer.h>

#include <cstdlib>

#include "base/Assert.h"
#include "base/StringUtils.h"

namespace vantorkit {
namespace {

void AssertFieldName(const std::string& sName)
{
    VT_ASSERT_MSG(!sName.empty(), "JSON Object Property name cannot be empty.");
}

}  // namespace

void COptionalJSONSerializableString::FromJson(const Json::Value& value)
{
    if (value.isString()) {
        SetValue(value.asString());
    }
}

void COptionalJSONSerializableBool::FromJson(const Json::Value& value)
{
    if (value.isBool()) {
        SetValue(value.asBool());
    } else if (value.isString()) {
        const std::string text = ToLower(value.asString());
        if (text == "true") {
            SetValue(true);
        } else if (text == "false") {
            SetValue(false);
        }
    }
}

// The isInt/isUInt/isUInt64 tests of jsoncpp accept exactly the numbers that are
// integers within the range, integral floating values included; booleans are not numbers.
void COptionalJSONSerializableInt32::FromJson(const Json::Value& value)
{
    if (value.isInt()) {
        SetValue(value.asInt());
    } else if (value.isString() && IsDigitsOnly(value.asString())) {
        SetValue(StringToInt(value.asString()));
    }
}

void COptionalJSONSerializableUInt32::FromJson(const Json::Value& value)
{
    if (value.isUInt()) {
        SetValue(value.asUInt());
    } else if (value.isString() && IsDigitsOnly(value.asString())) {
        SetValue(StringToUInt(value.asString()));
    }
}

void COptionalJSONSerializableUInt64::FromJson(const Json::Value& value)
{
    if (value.isUInt64()) {
        SetValue(value.asUInt64());
    } else if (value.isString() && IsDigitsOnly(value.asString())) {
        SetValue(std::strtoull(value.asString().c_str(), nullptr, 0));
    }
}

COptionalJSONSerializableVector::COptionalJSONSerializableVector(JSONElementFactory pCreateElementMethod)
    : m_pCreateElementMethod(std::move(pCreateElementMethod))
{
}

COptionalJSONSerializableVector::COptionalJSONSerializableVector(JSONElementFactory pCreateElementMethod,
                                                                 JSONElementList elements)
    : m_pCreateElementMethod(std::move(pCreateElementMethod)), m_Value(std::move(elements))
{
}

void COptionalJSONSerializableVector::ToJson(Json::Value& value) const
{
    if (!m_Value.IsPresent()) {
        value = Json::Value();
        return;
    }
    Json::Value array(Json::arrayValue);
    for (const auto& pElement : *m_Value) {
        Json::Value element;
        pElement->ToJson(element);
        if (!element.isNull()) {
            array.append(std::move(element));
        }
    }
    value = std::move(array);
}

void COptionalJSONSerializableVector::FromJson(const Json::Value& value)
{
    if (!value.isArray()) {
        return;
    }
    JSONElementList elements;
    elements.reserve(value.size());
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        auto pElement = m_pCreateElementMethod();
        pElement->FromJson(value[i]);
        elements.push_back(std::move(pElement));
    }
    m_Value.Set(std::move(elements));
}

bool COptionalJSONSerializableVector::Equals(const IOptionalJSONSerializable& other) const
{
    const auto* pOther = dynamic_cast<const COptionalJSONSerializableVector*>(&other);
    if (pOther == nullptr || pOther->IsSet() != IsSet()) {
        return false;
    }
    const JSONElementList& mine = m_Value.ValueOrDefault();
    const JSONElementList& theirs = pOther->m_Value.ValueOrDefault();
    if (mine.size() != theirs.size()) {
        return false;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!mine[i]->Equals(*theirs[i])) {
            return false;
        }
    }
    return true;
}

void COptionalJSONSerializableVector::CopyTo(const std::shared_ptr<IOptionalJSONSerializable>& pTarget) const
{
    auto* pVector = dynamic_cast<COptionalJSONSerializableVector*>(pTarget.get());
    if (pVector == nullptr || !m_Value.IsPresent()) {
        return;
    }
    JSONElementList copies;
    copies.reserve(m_Value->size());
    for (const auto& pElement : *m_Value) {
        auto pCopy = m_pCreateElementMethod();
        pElement->CopyTo(pCopy);
        copies.push_back(std::move(pCopy));
    }
    pVector->SetValue(std::move(copies));
}

void COptionalJSONSerializableObject::ToJson(Json::Value& value) const
{
    CAutoSyncLock lock(m_Lock);
    for (const auto& [sName, member] : m_Members) {
        if (member.eDirection == eJSON_FIELD_READ_ONLY || !member.pField->IsSet()) {
            continue;
        }
        Json::Value field;
        member.pField->ToJson(field);
        if (!value.isObject()) {
            value = Json::Value(Json::objectValue);  // a store needs an object, whatever the caller passed
        }
        value[sName] = std::move(field);
    }
}

void COptionalJSONSerializableObject::FromJson(const Json::Value& value)
{
    // jsoncpp's member lookup throws on anything but null or an object.
    if (!value.isObject()) {
        return;
    }
    CAutoSyncLock lock(m_Lock);
    for (const auto& [sName, member] : m_Members) {
        if (member.eDirection == eJSON_FIELD_WRITE_ONLY) {
            continue;
        }
        if (const Json::Value* pEntry = value.find(sName.data(), sName.data() + sName.size())) {
            member.pField->FromJson(*pEntry);
        }
    }
}

bool COptionalJSONSerializableObject::IsSet() const
{
    CAutoSyncLock lock(m_Lock);
    for (const auto& entry : m_Members) {
        if (entry.second.pField->IsSet()) {
            return true;
        }
    }
    return false;
}

void COptionalJSONSerializableObject::Reset()
{
    CAutoSyncLock lock(m_Lock);
    for (const auto& entry : m_Members) {
        entry.second.pField->Reset();
    }
}

bool COptionalJSONSerializableObject::Equals(const IOptionalJSONSerializable& other) const
{
    const auto* pOther = dynamic_cast<const COptionalJSONSerializableObject*>(&other);
    if (pOther == nullptr) {
        return false;
    }
    CAutoSyncLock lock(m_Lock);
    for (const auto& [sName, member] : m_Members) {
        const auto pOtherField = pOther->FindField(sName);
        if (!pOtherField || !member.pField->Equals(*pOtherField)) {
            return false;
        }
    }
    return true;
}

void COptionalJSONSerializableObject::CopyTo(const std::shared_ptr<IOptionalJSONSerializable>& pTarget) const
{
    auto* pObject = dynamic_cast<COptionalJSONSerializableObject*>(pTarget.get());
    if (pObject == nullptr || !IsSet()) {
        return;
    }
    CAutoSyncLock lock(m_Lock);
    for (const auto& [sName, member] : m_Members) {
        if (const auto pTargetField = pObject->FindField(sName)) {
            member.pField->CopyTo(pTargetField);
        }
    }
}

std::string COptionalJSONSerializableObject::ToJsonString() const
{
    Json::Value value;
    ToJson(value);
    Json::FastWriter writer;
    return writer.write(value);
}

void COptionalJSONSerializableObject::AddField(const std::string& sName,
                                               std::shared_ptr<IOptionalJSONSerializable> pField,
                                               etJSONFieldDirection eDirection)
{
    CAutoSyncLock lock(m_Lock);
    m_Members[sName] = CMember{std::move(pField), eDirection};
}

std::shared_ptr<IOptionalJSONSerializable> COptionalJSONSerializableObject::FindField(const std::string& sName) const
{
    CAutoSyncLock lock(m_Lock);
    const auto found = m_Members.find(sName);
    return found != m_Members.end() ? found->second.pField : nullptr;
}

void COptionalJSONSerializableObject::AddStringField(const std::string& sName, etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    AddField(sName, std::make_shared<COptionalJSONSerializableString>(), eDirection);
}

void COptionalJSONSerializableObject::AddStringField(const std::string& sName, const std::string& sValue,
                                                     etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    AddField(sName, std::make_shared<COptionalJSONSerializableString>(sValue), eDirection);
}

void COptionalJSONSerializableObject::AddBoolField(const std::string& sName, etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    AddField(sName, std::make_shared<COptionalJSONSerializableBool>(), eDirection);
}

void COptionalJSONSerializableObject::AddBoolField(const std::string& sName, etJSONFieldDirection eDirection,
                                                   bool /*bDefaultValue*/)
{
    AddBoolField(sName, eDirection);
}

void COptionalJSONSerializableObject::AddInt32Field(const std::string& sName, etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    AddField(sName, std::make_shared<COptionalJSONSerializableInt32>(), eDirection);
}

void COptionalJSONSerializableObject::AddUInt32Field(const std::string& sName, etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    AddField(sName, std::make_shared<COptionalJSONSerializableUInt32>(), eDirection);
}

void COptionalJSONSerializableObject::AddUInt64Field(const std::string& sName, etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    AddField(sName, std::make_shared<COptionalJSONSerializableUInt64>(), eDirection);
}

void COptionalJSONSerializableObject::AddVectorField(const std::string& sName,
                                                     const JSONElementFactory& pCreateElementMethod,
                                                     etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    VT_ASSERT_MSG(pCreateElementMethod != NULL, "pCreateElementMethod cannot be NULL.");
    AddField(sName, std::make_shared<COptionalJSONSerializableVector>(pCreateElementMethod), eDirection);
}

void COptionalJSONSerializableObject::AddVectorField(const std::string& sName,
                                                     const JSONElementFactory& pCreateElementMethod,
                                                     const JSONElementList& elements, etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    VT_ASSERT_MSG(pCreateElementMethod != NULL, "pCreateElementMethod cannot be NULL.");
    AddField(sName, std::make_shared<COptionalJSONSerializableVector>(pCreateElementMethod, elements), eDirection);
}

void COptionalJSONSerializableObject::AddObjectField(const std::string& sName,
                                                     const std::shared_ptr<COptionalJSONSerializableObject>& pValue,
                                                     etJSONFieldDirection eDirection)
{
    AssertFieldName(sName);
    VT_ASSERT_MSG(pValue != NULL, "JSON Object Property value cannot be empty.");
    AddField(sName, pValue, eDirection);
}

COptional<std::string> COptionalJSONSerializableObject::GetStringField(const std::string& sName) const
{
    return GetFieldValue<COptionalJSONSerializableString>(sName);
}

std::size_t COptionalJSONSerializableObject::GetStringFieldLength(const std::string& sName) const
{
    const auto pField = std::dynamic_pointer_cast<COptionalJSONSerializableString>(FindField(sName));
    return pField ? pField->GetValue().ValueOrDefault().size() : 0;
}

COptional<bool> COptionalJSONSerializableObject::GetBoolField(const std::string& sName) const
{
    return GetFieldValue<COptionalJSONSerializableBool>(sName);
}

COptional<std::int32_t> COptionalJSONSerializableObject::GetInt32Field(const std::string& sName) const
{
    return GetFieldValue<COptionalJSONSerializableInt32>(sName);
}

COptional<std::uint32_t> COptionalJSONSerializableObject::GetUInt32Field(const std::string& sName) const
{
    return GetFieldValue<COptionalJSONSerializableUInt32>(sName);
}

COptional<std::uint64_t> COptionalJSONSerializableObject::GetUInt64Field(const std::string& sName) const
{
    return GetFieldValue<COptionalJSONSerializableUInt64>(sName);
}

COptional<JSONElementList> COptionalJSONSerializableObject::GetVectorField(const std::string& sName) const
{
    return GetFieldValue<COptionalJSONSerializableVector>(sName);
}

std::shared_ptr<COptionalJSONSerializableObject> COptionalJSONSerializableObject::GetObjectField(
    const std::string& sName) const
{
    if (auto pObject = std::dynamic_pointer_cast<COptionalJSONSerializableObject>(FindField(sName))) {
        return pObject;
    }
    return std::make_shared<COptionalJSONSerializableObject>();
}

void COptionalJSONSerializableObject::SetStringField(const std::string& sName, const std::string& sValue)
{
    SetFieldValue<COptionalJSONSerializableString>(sName, sValue);
}

void COptionalJSONSerializableObject::SetBoolField(const std::string& sName, bool bValue)
{
    SetFieldValue<COptionalJSONSerializableBool>(sName, bValue);
}

void COptionalJSONSerializableObject::SetInt32Field(const std::string& sName, std::int32_t nValue)
{
    SetFieldValue<COptionalJSONSerializableInt32>(sName, nValue);
}

void COptionalJSONSerializableObject::SetUInt32Field(const std::string& sName, std::uint32_t unValue)
{
    SetFieldValue<COptionalJSONSerializableUInt32>(sName, unValue);
}

void COptionalJSONSerializableObject::SetVectorField(const std::string& sName, const JSONElementList& elements)
{
    SetFieldValue<COptionalJSONSerializableVector>(sName, elements);
}

void COptionalJSONSerializableObject::SetObjectField(const std::string& sName,
                                                     const std::shared_ptr<COptionalJSONSerializableObject>& pValue)
{
    CAutoSyncLock lock(m_Lock);
    const auto found = m_Members.find(sName);
    if (!pValue) {
        if (found != m_Members.end() && found->second.pField->IsObject()) {
            found->second.pField->Reset();
        }
        return;
    }
    if (found == m_Members.end()) {
        AssertFieldName(sName);
        m_Members.emplace(sName, CMember{pValue, eJSON_FIELD_READ_WRITE});
    } else if (found->second.pField->IsObject()) {
        found->second.pField = pValue;
    }
}

}  // namespace vantorkit
