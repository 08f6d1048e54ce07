/*
 * Checks the XML classes from single members up to whole objects. Members keep their value as text
 * and convert it when read; objects register members, sub-objects and collections by name, and
 * toXML, fromXML, Compare, Copy and Replace work on what was registered. Item and Holder are the
 * sample classes, and Item counts its live instances to show what a collection deletes. Most
 * object tests fill a Holder or read text into one, then check its values or its printed form.
 */
#include "xmls.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(XmlsMembers, TextAndValues)
{
	EXPECT_EQ(xmls::xString().text(), "");
	EXPECT_EQ(xmls::xInt().text(), "0");
	EXPECT_EQ(xmls::xBool().text(), "false");
	EXPECT_EQ(xmls::xInt(-42).text(), "-42");
	EXPECT_EQ(xmls::xBool(true).text(), "true");
	EXPECT_EQ(xmls::xTime_t(1700000000).text(), "1700000000");

	// The number at the start of the text counts: a leading space is skipped, "12abc" gives 12,
	// and text without a number gives 0. A number too large for an int also gives 0, not the
	// largest int.
	const std::pair<const char*, int> ints[] = {{"17", 17}, {" 5", 5}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-3", -3},
						    {"99999999999", 0}};
	for (const auto& [text, value] : ints) {
		xmls::xInt m;
		*m.getStringPtr() = text;
		EXPECT_EQ(m.value(), value) << '"' << text << '"';
	}
	// Only the word "true" counts, in any mix of letter cases. Unlike the integers above, a
	// leading space is not skipped, so " true" is false.
	const std::pair<const char*, bool> bools[] = {{"true", true}, {"TRUE", true}, {"tRuE", true}, {"false", false},
						      {"", false},    {"1", false},   {"yes", false}, {" true", false}};
	for (const auto& [text, value] : bools) {
		xmls::xBool m;
		*m.getStringPtr() = text;
		EXPECT_EQ(m.value(), value) << '"' << text << '"';
	}
	xmls::xInt n;
	xmls::xInt copy = (n = 7);
	EXPECT_EQ(copy.value(), 7);
	EXPECT_EQ(n.text(), "7");
}

// Counts live items so ownership can be checked.
struct Item : xmls::Serializable {
	Item()
	{
		// This name is printed as the Type attribute, and Compare and Copy refuse an object whose
		// name differs.
		setClassName("Item");
		Register("Name", &name, "");
		++alive;
	}
	~Item() override { --alive; }
	xmls::xString name;
	static int alive;
};
int Item::alive = 0;

struct Holder : xmls::Serializable {
	Holder()
	{
		setClassName("Holder");
		setVersion("2");
		// The last argument is the starting text. It differs between A and B, so a test can see
		// that a read left A alone: it still shows "x".
		Register("A", &a, "x");
		Register("B", &b, "");
		Register("Sub", &sub);
		Register("Items", &items);
	}
	xmls::xString a, b;
	Item sub;
	xmls::Collection<Item> items;
};

TEST(XmlsCollection, OwnsOnlyWhatItCreated)
{
	// The counter is shared by all tests in the process, so it starts again from 0 before the
	// first item is made.
	Item::alive = 0;
	Item outside;
	{
		xmls::Collection<Item> c;
		// addItem only lists an object, whereas newElement creates one that the collection must
		// delete.
		c.addItem(&outside);
		Item* mine = c.newElement();
		Item* other = c.newElement();
		EXPECT_EQ(Item::alive, 3);
		EXPECT_EQ(c.size(), 3u);
		EXPECT_EQ(c.getItem(1), mine);
		EXPECT_THROW(c.getItem(3), std::out_of_range);
		EXPECT_THROW(c.getItem(-1), std::out_of_range);

		c.removeItem(mine);
		EXPECT_EQ(Item::alive, 2);
		c.removeItem(&outside);
		EXPECT_EQ(Item::alive, 2) << "not its own, not deleted";
		c.removeItem(&outside);  // absent: nothing happens
		EXPECT_EQ(c.size(), 1u);
		EXPECT_EQ(c.getItem(0), other);

		// Listed twice: deleted once, and only when the last listing goes.
		c.addItem(other);
		// One of the two listings goes and the item lives on, so the count stays at 2: outside and
		// other.
		c.removeItem(other);
		EXPECT_EQ(Item::alive, 2);
		c.addItem(&outside);
	}
	// Leaving the scope destroys the collection, which deletes other but not outside, although
	// both were listed: 2 becomes 1.
	EXPECT_EQ(Item::alive, 1);
}

TEST(Xmls, PrintsMembersThenSubObjectsThenCollections)
{
	Holder h;
	// Holds the three characters that are escaped in member text, and a quote, which is printed as
	// it stands.
	h.b = std::string("b&<>\"");
	h.sub.name = std::string("inner");
	h.items.newElement()->name = std::string("one");
	h.items.newElement();
	EXPECT_EQ(h.toXML(),
		  "<SerializableClass Type=\"Holder\" Version=\"2\">\n"
		  "    <Member Name=\"A\">x</Member>\n"
		  "    <Member Name=\"B\">b&amp;&lt;&gt;\"</Member>\n"
		  "    <Class Name=\"Sub\" Type=\"Item\" Version=\"1\">\n"
		  "        <Member Name=\"Name\">inner</Member>\n"
		  "    </Class>\n"
		  "    <Collection Name=\"Items\">\n"
		  "        <Class Type=\"Item\" Version=\"1\">\n"
		  "            <Member Name=\"Name\">one</Member>\n"
		  "        </Class>\n"
		  "        <Class Type=\"Item\" Version=\"1\">\n"
		  "            <Member Name=\"Name\"></Member>\n"
		  "        </Class>\n"
		  "    </Collection>\n"
		  "</SerializableClass>\n");

	Holder back;
	ASSERT_TRUE(xmls::Serializable::fromXML(h.toXML(), &back));
	EXPECT_EQ(back.b.value(), "b&<>\"");
	EXPECT_EQ(back.sub.name.value(), "inner");
	// Equal text shows that the second item, with its empty name, also survived the round trip.
	EXPECT_EQ(back.toXML(), h.toXML());
	EXPECT_TRUE(back.Compare(&h));
}

TEST(Xmls, MemberWalkStopsAtTheFirstEmptyMember)
{
	struct Case {
		const char* what;
		const char* members;
		const char* a;
		const char* b;
	} cases[] = {
		{"both read", R"(<Member Name="A">1</Member><Member Name="B">2</Member>)", "1", "2"},
		{"empty first member ends the walk", R"(<Member Name="A"></Member><Member Name="B">2</Member>)", "x", ""},
		{"self-closed member ends the walk", R"(<Member Name="A"/><Member Name="B">2</Member>)", "x", ""},
		{"empty last member", R"(<Member Name="A">1</Member><Member Name="B"></Member>)", "1", ""},
		{"unknown name is skipped", R"(<Member Name="Z">9</Member><Member Name="B">2</Member>)", "x", "2"},
		{"missing name is skipped", R"(<Member>9</Member><Member Name="B">2</Member>)", "x", "2"},
		{"repeated name: the last wins", R"(<Member Name="A">1</Member><Member Name="A">3</Member>)", "3", ""},
	};
	// A starts as "x" and B as "", so these values mean "not set by the read". With an empty A in
	// front, the walk ends before B="2" is reached and both keep their starting text.
	for (const Case& c : cases) {
		Holder h;
		std::string text = std::string(R"(<SerializableClass Type="Holder" Version="2">)") + c.members + "</SerializableClass>";
		// Ending the walk early is not a failure, so the read still returns true.
		ASSERT_TRUE(xmls::Serializable::fromXML(text, &h)) << c.what;
		EXPECT_EQ(h.a.value(), c.a) << c.what;
		EXPECT_EQ(h.b.value(), c.b) << c.what;
	}
}

TEST(Xmls, ReadingTakesTypeAndVersionAndAppendsToCollections)
{
	Holder h;
	// Reading does not clear the collection: this item stays at index 0, and the one from the text
	// becomes index 1.
	h.items.newElement();
	const std::string text = R"(<SerializableClass Type="Other" Version="9">
		<Class Name="Sub" Type="Renamed"><Member Name="Name">s</Member></Class>
		<Class Name="Nobody" Type="Item"><Member Name="Name">lost</Member></Class>
		<Collection Name="Items"><Class Type="Item" Version="0.0"><Member Name="Name">n</Member></Class></Collection>
		<Collection Name="Unknown"><Class Type="Item"/></Collection>
	</SerializableClass>)";
	// "Nobody" and "Unknown" match no registered name. They are passed over without failing the
	// read, and so is the Type that differs from Holder.
	ASSERT_TRUE(xmls::Serializable::fromXML(text, &h));
	EXPECT_EQ(h.getClassName(), "Other");
	EXPECT_EQ(h.getVersion(), "9");
	EXPECT_EQ(h.sub.getClassName(), "Renamed");
	EXPECT_EQ(h.sub.getVersion(), "") << "a missing attribute reads as empty text";
	EXPECT_EQ(h.sub.name.value(), "s");
	ASSERT_EQ(h.items.size(), 2u);
	EXPECT_EQ(h.items.getItem(1)->getVersion(), "0.0");
	EXPECT_EQ(h.items.getItem(1)->name.value(), "n");
	EXPECT_EQ(xmls::Serializable::IdentifyClass(text), "Other");
	EXPECT_EQ(xmls::Serializable::IdentifyClassVersion(text), "9");
}

TEST(Xmls, UnreadableTextLeavesTheObjectUntouched)
{
	Holder h;
	h.items.newElement()->name = std::string("kept");
	const std::string before = h.toXML();
	// The unclosed text carries A="1", so a read that set members before finding the end missing
	// would change the object. The last text is well formed, but its spaces alone fill kMaxXmlText
	// and the tags take it over the limit.
	const std::string cases[] = {
		"",
		"not xml at all",
		"<Foo Type=\"Holder\"/>",
		"<?xml version=\"1.0\"?>",
		before.substr(0, before.size() / 2),
		"<SerializableClass Type=\"Holder\"><Member Name=\"A\">1</Member>",
		std::string(200, '<'),
		"<SerializableClass>" + std::string(xmls::kMaxXmlText, ' ') + "</SerializableClass>",
	};
	for (const std::string& text : cases) {
		EXPECT_FALSE(xmls::Serializable::fromXML(text, &h)) << text.substr(0, 60);
		EXPECT_EQ(xmls::Serializable::IdentifyClass(text), "");
		EXPECT_EQ(xmls::Serializable::IdentifyClassVersion(text), "");
	}
	EXPECT_EQ(h.toXML(), before);
	EXPECT_FALSE(xmls::Serializable::fromXML(before, nullptr));
}

TEST(Xmls, CompareCloneAndReplace)
{
	Holder a, b;
	EXPECT_TRUE(a.Compare(&b));
	a.items.newElement()->name = std::string("n1");
	EXPECT_FALSE(a.Compare(&b)) << "collection sizes differ";
	b.items.newElement()->name = std::string("n2");
	EXPECT_FALSE(a.Compare(&b)) << "items differ";

	Holder c;
	c.a = std::string("copied");
	c.sub.name = std::string("inner");
	// The argument is the source: the starting values in a replace "copied" and "inner" in c.
	EXPECT_TRUE(c.Copy(&a));
	EXPECT_EQ(c.a.value(), "x");
	EXPECT_EQ(c.sub.name.value(), "");
	ASSERT_EQ(c.items.size(), 1u);
	EXPECT_EQ(c.items.getItem(0)->name.value(), "n1");
	EXPECT_TRUE(c.Compare(&a));

	// Copying into itself must not feed on its own growing collection.
	EXPECT_TRUE(c.Copy(&c));
	EXPECT_EQ(c.items.size(), 1u);

	Item other;
	EXPECT_FALSE(c.Compare(&other));
	EXPECT_FALSE(other.Copy(&c)) << "class names differ";

	c.a = std::string("aXa");
	c.sub.name = std::string("XX");
	// With false, only the object's own members change, and sub-objects are reached when the last
	// argument is true. The X inside the inserted "XY" is not replaced again.
	c.Replace("X", "XY", false);
	EXPECT_EQ(c.a.value(), "aXYa");
	EXPECT_EQ(c.sub.name.value(), "XX");
	c.Replace("X", "Z", true);
	EXPECT_EQ(c.sub.name.value(), "ZZ");

	// The search goes on behind the inserted text, so three letters become six and the call ends.
	// An empty search text changes nothing.
	EXPECT_EQ(xmls::Serializable::strReplaceAll("aaa", "a", "aa"), "aaaaaa");
	EXPECT_EQ(xmls::Serializable::strReplaceAll("abc", "", "x"), "abc");
	EXPECT_EQ(xmls::Serializable::strReplaceAll("abab", "ab", ""), "");
}

}  // namespace
