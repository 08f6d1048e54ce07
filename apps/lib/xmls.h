#pragma once
// A small object-to-XML layer: a class derives from Serializable, registers
// its text members, sub-objects and collections in its constructor, and can
// then be printed with toXML and filled with fromXML. Every value is held
// as text; the typed members convert on access.
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace xmls {

// Texts longer than this are refused by the readers: the files are small
// and come from a web front end.
constexpr std::size_t kMaxXmlText = 1 << 20;

class MemberBase {
public:
	MemberBase() = default;
	MemberBase(const MemberBase& other) = default;
	MemberBase& operator=(const MemberBase& other) = default;
	virtual ~MemberBase() = default;

	std::string* getStringPtr() { return &m_sValue; }
	const std::string& text() const { return m_sValue; }

protected:
	std::string m_sValue;
};

class xString : public MemberBase {
public:
	xString() = default;
	xString(const std::string& value) { AssignValue(value); }
	xString(const xString&) = default;
	xString(xString&&) = default;
	xString& operator=(const xString&) = default;
	void AssignValue(const std::string& value) { m_sValue = value; }
	std::string value() const { return m_sValue; }
	xString operator=(const std::string& value)
	{
		AssignValue(value);
		return *this;
	}
};

class xInt : public MemberBase {
public:
	xInt() { AssignValue(0); }
	xInt(int value) { AssignValue(value); }
	xInt(const xInt&) = default;
	xInt(xInt&&) = default;
	xInt& operator=(const xInt&) = default;
	void AssignValue(int value);
	// 0 when the text is not a number.
	int value() const;
	xInt operator=(int value)
	{
		AssignValue(value);
		return *this;
	}
};

class xBool : public MemberBase {
public:
	xBool() { AssignValue(false); }
	xBool(bool value) { AssignValue(value); }
	xBool(const xBool&) = default;
	xBool(xBool&&) = default;
	xBool& operator=(const xBool&) = default;
	void AssignValue(bool value) { m_sValue = value ? "true" : "false"; }
	// True only for "true" in any case.
	bool value() const;
	xBool operator=(bool value)
	{
		AssignValue(value);
		return *this;
	}
};

class xTime_t : public MemberBase {
public:
	xTime_t() { AssignValue(0); }
	xTime_t(std::time_t value) { AssignValue(value); }
	xTime_t(const xTime_t&) = default;
	xTime_t(xTime_t&&) = default;
	xTime_t& operator=(const xTime_t&) = default;
	void AssignValue(std::time_t value) { m_sValue = std::to_string(value); }
	std::time_t value() const;
	xTime_t operator=(std::time_t value)
	{
		AssignValue(value);
		return *this;
	}
};

class Serializable;

struct FieldMapping {
	std::string m_sFieldName;
	std::string* m_sField;
};

struct ClassMapping {
	std::string m_sMemberName;
	Serializable* m_cSubclass;
};

// A named, ordered list of items; owns the items it created itself.
class CollectionBase {
public:
	CollectionBase() = default;
	CollectionBase(const CollectionBase&) = delete;
	CollectionBase& operator=(const CollectionBase&) = delete;
	// Creates a default item, appends it as owned and returns it.
	virtual Serializable* newElement() = 0;
	virtual ~CollectionBase();

	void setCollectionName(const std::string& name) { m_sCollectionName = name; }
	std::string getCollectionName() const { return m_sCollectionName; }
	std::size_t size() const { return m_vCollection.size(); }
	// Throws std::out_of_range outside 0..size-1.
	Serializable* getItem(int index) const;
	void Clear();

protected:
	void append(Serializable* item, bool owned);
	void remove(Serializable* item);

	std::string m_sCollectionName;
	std::string m_sCollectionClassType;
	std::vector<Serializable*> m_vCollection;
	std::map<Serializable*, bool> m_mOwner;
};

template <class T>
class Collection : public CollectionBase {
public:
	~Collection() override = default;
	// Appends an item that belongs to the caller.
	void addItem(T* item) { append(item, false); }
	T* newElement() override
	{
		auto item = std::make_unique<T>();
		append(item.get(), true);
		return item.release();
	}
	void removeItem(T* item) { remove(item); }
	T* getItem(int index) const { return static_cast<T*>(CollectionBase::getItem(index)); }
};

class Serializable {
public:
	Serializable();
	virtual ~Serializable();
	// Mappings point into the object itself: a copy would point into the original.
	Serializable(const Serializable&) = delete;
	Serializable& operator=(const Serializable&) = delete;

	void Register(const std::string& name, MemberBase* member, const std::string& DefaultValue = "");
	void Register(const std::string& name, Serializable* subObject);
	void Register(const std::string& name, CollectionBase* collection);

	void setClassName(const std::string& name) { m_sClassName = name; }
	std::string getClassName() const { return m_sClassName; }
	void setVersion(const std::string& version) { m_sVersion = version; }
	std::string getVersion() const { return m_sVersion; }

	// The whole document: root SerializableClass with Type and Version.
	std::string toXML();
	// False, leaving the object untouched, when the text does not parse or
	// has no root SerializableClass.
	static bool fromXML(const std::string& XMLSource, Serializable* classObject);

	void Serialize(tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* element);
	static void Deserialize(Serializable* object, tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* element);

	// Type or Version of the root SerializableClass, "" when there is none.
	static std::string IdentifyClass(const std::string& XMLSource);
	static std::string IdentifyClassVersion(const std::string& XMLSource);

	bool Compare(Serializable* other);
	static bool Clone(Serializable* source, Serializable* destination);
	bool Copy(Serializable* source) { return Clone(source, this); }
	void Replace(const std::string& searchFor, const std::string& replaceWith, bool recursive);
	static std::string strReplaceAll(std::string source, const std::string& searchFor, const std::string& replaceWith);

protected:
	std::string m_sClassName;
	std::string m_sVersion;
	std::vector<std::unique_ptr<FieldMapping>> m_FieldMappings;
	std::vector<std::unique_ptr<ClassMapping>> m_SubclassMappings;
	std::vector<CollectionBase*> m_SubclassCollections;
};

}  // namespace xmls
