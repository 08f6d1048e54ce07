/*
 * Maps registered objects to an XML tree and back. Register() stores pointers to the text of
 * members, to sub-objects and to collections; Serialize() and Deserialize() walk those lists
 * recursively, as do Compare(), Clone() and Replace(). Entries are matched by name, and a name
 * found on one side only is passed over. Registration therefore has to be finished before any of
 * these calls, and what was registered must live as long as the object. Collections delete only
 * the items they own.
 */
#include "xmls.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <tinyxml2.h>

namespace xmls {

namespace {

const char* const kRoot = "SerializableClass";

// A missing attribute reads as empty text.
std::string attribute(const tinyxml2::XMLElement* element, const char* name)
{
	const char* value = element->Attribute(name);
	return value ? value : "";
}

// Parses `text` into `doc`; the root SerializableClass, or null.
tinyxml2::XMLElement* parseRoot(tinyxml2::XMLDocument& doc, const std::string& text)
{
	// Tested before the parser runs, so an oversized text costs no parsing: 1048576 bytes are
	// still accepted, one more is not.
	if (text.empty() || text.size() > kMaxXmlText)
		return nullptr;
	if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
		return nullptr;
	tinyxml2::XMLElement* root = doc.RootElement();
	if (!root || std::string(root->Name()) != kRoot)
		return nullptr;
	return root;
}

}  // namespace

void xInt::AssignValue(int value)
{
	std::ostringstream out;
	out << value;
	m_sValue = out.str();
}

// Reads the leading number: "12abc" gives 12, while "abc", empty text and a number too large for
// int all give 0.
int xInt::value() const
{
	std::istringstream in(m_sValue);
	int v = 0;
	if (!(in >> v))
		return 0;
	return v;
}

bool xBool::value() const
{
	std::string upper = m_sValue;
	// The lambda takes unsigned char because toupper is undefined for negative values, which a
	// plain char above 127 may be.
	std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
	return upper == "TRUE";
}

std::time_t xTime_t::value() const
{
	std::istringstream in(m_sValue);
	long long v = 0;
	if (!(in >> v))
		return 0;
	return static_cast<std::time_t>(v);
}

CollectionBase::~CollectionBase()
{
	// Items are deleted through Serializable's virtual destructor, so this works although the
	// derived Collection part is already gone.
	Clear();
}

Serializable* CollectionBase::getItem(int index) const
{
	if (index < 0 || static_cast<std::size_t>(index) >= m_vCollection.size())
		throw std::out_of_range("xmls::Collection " + m_sCollectionName + ": no item " + std::to_string(index));
	return m_vCollection[static_cast<std::size_t>(index)];
}

void CollectionBase::Clear()
{
	// Through the owner map, so an item listed twice is deleted once.
	for (auto& [item, owned] : m_mOwner)
		if (owned)
			delete item;
	m_vCollection.clear();
	m_mOwner.clear();
}

// The list may hold an item twice, the owner map only once. An item made by newElement() and then
// passed to addItem() stands in two positions and is still deleted by the collection.
void CollectionBase::append(Serializable* item, bool owned)
{
	if (!item)
		return;
	m_vCollection.push_back(item);
	// An item listed already keeps the ownership it had.
	m_mOwner.emplace(item, owned);
}

// Takes out the first position only. With an owned item listed twice, the first call shortens the
// list and the second deletes the item, so the caller's pointer is dead after that.
void CollectionBase::remove(Serializable* item)
{
	auto pos = std::find(m_vCollection.begin(), m_vCollection.end(), item);
	if (pos == m_vCollection.end())
		return;
	m_vCollection.erase(pos);
	// Deleted only when no other position still lists it.
	if (std::find(m_vCollection.begin(), m_vCollection.end(), item) != m_vCollection.end())
		return;
	auto owner = m_mOwner.find(item);
	bool owned = owner != m_mOwner.end() && owner->second;
	// The map entry must go as well: a stale one would make append() give its old ownership to a
	// new item that happens to get the same address.
	if (owner != m_mOwner.end())
		m_mOwner.erase(owner);
	if (owned)
		delete item;
}

Serializable::Serializable() : m_sClassName("Serializable"), m_sVersion("1") {}

Serializable::~Serializable() = default;

// The default replaces whatever the member held: an xInt set to 5 and registered without a default
// has empty text afterwards and reads as 0.
void Serializable::Register(const std::string& name, MemberBase* member, const std::string& DefaultValue)
{
	if (!member)
		return;
	*member->getStringPtr() = DefaultValue;
	m_FieldMappings.push_back(std::make_unique<FieldMapping>(FieldMapping{name, member->getStringPtr()}));
}

// The sub-object is only pointed to, never deleted here. It must not lead back to this object, or
// the recursive walks would not end.
void Serializable::Register(const std::string& name, Serializable* subObject)
{
	if (!subObject)
		return;
	m_SubclassMappings.push_back(std::make_unique<ClassMapping>(ClassMapping{name, subObject}));
}

void Serializable::Register(const std::string& name, CollectionBase* collection)
{
	if (!collection)
		return;
	collection->setCollectionName(name);
	m_SubclassCollections.push_back(collection);
}

std::string Serializable::toXML()
{
	tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
	tinyxml2::XMLElement* root = doc.NewElement(kRoot);
	root->SetAttribute("Type", m_sClassName.c_str());
	root->SetAttribute("Version", m_sVersion.c_str());
	doc.InsertEndChild(root);
	Serialize(&doc, root);
	tinyxml2::XMLPrinter printer;
	doc.Print(&printer);
	// CStrSize() counts the terminating null, which must not become part of the string.
	return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

// The text is parsed completely before the object is changed. True says only that the root was
// found: its Type is not checked against the object, so a caller that needs a certain class asks
// IdentifyClass() first.
bool Serializable::fromXML(const std::string& XMLSource, Serializable* classObject)
{
	if (!classObject)
		return false;
	tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
	tinyxml2::XMLElement* root = parseRoot(doc, XMLSource);
	if (!root)
		return false;
	Deserialize(classObject, &doc, root);
	return true;
}

void Serializable::Serialize(tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* element)
{
	for (const auto& field : m_FieldMappings) {
		tinyxml2::XMLElement* member = doc->NewElement("Member");
		member->SetAttribute("Name", field->m_sFieldName.c_str());
		// An empty text node keeps an empty member as start and end tag.
		member->SetText(field->m_sField->c_str());
		element->InsertEndChild(member);
	}
	for (const auto& sub : m_SubclassMappings) {
		tinyxml2::XMLElement* cls = doc->NewElement("Class");
		cls->SetAttribute("Name", sub->m_sMemberName.c_str());
		cls->SetAttribute("Type", sub->m_cSubclass->m_sClassName.c_str());
		cls->SetAttribute("Version", sub->m_cSubclass->m_sVersion.c_str());
		sub->m_cSubclass->Serialize(doc, cls);
		element->InsertEndChild(cls);
	}
	for (CollectionBase* collection : m_SubclassCollections) {
		tinyxml2::XMLElement* list = doc->NewElement("Collection");
		list->SetAttribute("Name", collection->getCollectionName().c_str());
		for (std::size_t i = 0; i < collection->size(); ++i) {
			Serializable* item = collection->getItem(static_cast<int>(i));
			// Items carry no Name, unlike the sub-objects above: their position in the list is all
			// that tells them apart.
			tinyxml2::XMLElement* cls = doc->NewElement("Class");
			cls->SetAttribute("Type", item->m_sClassName.c_str());
			cls->SetAttribute("Version", item->m_sVersion.c_str());
			item->Serialize(doc, cls);
			list->InsertEndChild(cls);
		}
		element->InsertEndChild(list);
	}
}

void Serializable::Deserialize(Serializable* object, tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* element)
{
	if (!object || !element)
		return;
	// Type and Version are taken over from the file, and a missing attribute leaves them empty.
	// Compare() and Clone() test the class name, so they go by the file's Type from here on.
	object->m_sClassName = attribute(element, "Type");
	object->m_sVersion = attribute(element, "Version");

	for (auto* member = element->FirstChildElement("Member"); member; member = member->NextSiblingElement("Member")) {
		const char* text = member->GetText();
		if (!text)
			break;
		const std::string name = attribute(member, "Name");
		for (const auto& field : object->m_FieldMappings)
			if (field->m_sFieldName == name)
				*field->m_sField = text;
	}
	for (auto* cls = element->FirstChildElement("Class"); cls; cls = cls->NextSiblingElement("Class")) {
		const std::string name = attribute(cls, "Name");
		for (const auto& sub : object->m_SubclassMappings)
			if (sub->m_sMemberName == name)
				Deserialize(sub->m_cSubclass, doc, cls);
	}
	for (auto* list = element->FirstChildElement("Collection"); list; list = list->NextSiblingElement("Collection")) {
		const std::string name = attribute(list, "Name");
		for (CollectionBase* collection : object->m_SubclassCollections) {
			if (collection->getCollectionName() != name)
				continue;
			// Each Class is appended through newElement(), so the collection owns it. Items
			// already there stay: reading two into a collection of two leaves four, and a caller
			// who wants only the file's items calls Clear() first.
			for (auto* cls = list->FirstChildElement("Class"); cls; cls = cls->NextSiblingElement("Class"))
				Deserialize(collection->newElement(), doc, cls);
		}
	}
}

// The whole text is parsed, so an error near its end gives "" even when the root tag is intact.
std::string Serializable::IdentifyClass(const std::string& XMLSource)
{
	tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
	tinyxml2::XMLElement* root = parseRoot(doc, XMLSource);
	return root ? attribute(root, "Type") : "";
}

std::string Serializable::IdentifyClassVersion(const std::string& XMLSource)
{
	tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
	tinyxml2::XMLElement* root = parseRoot(doc, XMLSource);
	return root ? attribute(root, "Version") : "";
}

// Compares texts, not values: "1" and "01" differ, and so do "true" and "TRUE". Version is left
// out, so two objects that differ only there are equal.
bool Serializable::Compare(Serializable* other)
{
	if (!other)
		return false;
	bool equal = m_sClassName == other->m_sClassName;
	if (equal)
		for (const auto& mine : m_FieldMappings)
			for (const auto& theirs : other->m_FieldMappings)
				if (mine->m_sFieldName == theirs->m_sFieldName && *mine->m_sField != *theirs->m_sField)
					equal = false;
	if (equal)
		for (const auto& mine : m_SubclassMappings)
			for (const auto& theirs : other->m_SubclassMappings)
				if (mine->m_sMemberName == theirs->m_sMemberName && !mine->m_cSubclass->Compare(theirs->m_cSubclass))
					equal = false;
	if (!equal)
		return false;
	if (m_SubclassCollections.size() != other->m_SubclassCollections.size())
		return false;
	for (CollectionBase* mine : m_SubclassCollections) {
		for (CollectionBase* theirs : other->m_SubclassCollections) {
			if (mine->getCollectionName() != theirs->getCollectionName())
				continue;
			if (mine->size() != theirs->size())
				return false;
			// Position counts: the same items in another order make the objects unequal. The sizes
			// were found equal above, so getItem() cannot throw.
			for (std::size_t i = 0; i < mine->size(); ++i)
				if (!mine->getItem(static_cast<int>(i))->Compare(theirs->getItem(static_cast<int>(i))))
					return false;
		}
	}
	return true;
}

// Copies field texts, not Type or Version. False does not mean an unchanged destination: fields
// copied before a sub-object refused keep their new text.
bool Serializable::Clone(Serializable* source, Serializable* destination)
{
	if (!source || !destination)
		return false;
	bool ok = source->m_sClassName == destination->m_sClassName;
	if (ok)
		for (const auto& to : destination->m_FieldMappings)
			for (const auto& from : source->m_FieldMappings)
				if (to->m_sFieldName == from->m_sFieldName)
					*to->m_sField = *from->m_sField;
	if (ok)
		for (const auto& to : destination->m_SubclassMappings)
			for (const auto& from : source->m_SubclassMappings)
				if (to->m_sMemberName == from->m_sMemberName && !to->m_cSubclass->Copy(from->m_cSubclass))
					ok = false;
	for (CollectionBase* from : source->m_SubclassCollections) {
		for (CollectionBase* to : destination->m_SubclassCollections) {
			// The from == to test matters when an object is copied onto itself: each newElement()
			// would raise the size the loop below runs to, and it would never end.
			if (from->getCollectionName() != to->getCollectionName() || from == to)
				continue;
			// Copies are added behind the items the destination has: three copied into a
			// collection of two make five.
			for (std::size_t i = 0; i < from->size(); ++i)
				if (!to->newElement()->Copy(from->getItem(static_cast<int>(i))))
					ok = false;
		}
	}
	return ok;
}

// Works on the stored text of every field, typed ones included: an xInt whose digits are replaced
// by letters reads as 0 afterwards. Names, Type and Version stay as they are.
void Serializable::Replace(const std::string& searchFor, const std::string& replaceWith, bool recursive)
{
	for (const auto& field : m_FieldMappings)
		*field->m_sField = strReplaceAll(*field->m_sField, searchFor, replaceWith);
	if (!recursive)
		return;
	for (const auto& sub : m_SubclassMappings)
		sub->m_cSubclass->Replace(searchFor, replaceWith, true);
	for (CollectionBase* collection : m_SubclassCollections)
		for (std::size_t i = 0; i < collection->size(); ++i)
			collection->getItem(static_cast<int>(i))->Replace(searchFor, replaceWith, true);
}

std::string Serializable::strReplaceAll(std::string source, const std::string& searchFor, const std::string& replaceWith)
{
	// Empty text is found at every position, so the loop below would never end.
	if (searchFor.empty())
		return source;
	std::size_t pos = 0;
	while ((pos = source.find(searchFor, pos)) != std::string::npos) {
		source.replace(pos, searchFor.size(), replaceWith);
		// Steps over the inserted text, so it is not searched again: replacing "a" by "aa" in "ba"
		// gives "baa" and stops, instead of growing for ever.
		pos += replaceWith.size();
	}
	return source;
}

}  // namespace xmls
