// canconfig.xml as the base reads it and the records print and read it.
#include "CanConfigModel.h"
#include "KorvaneAppliance.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace {

// Ports 3 (a switch and a volume controller, privacy on) and 12 (a pending
// assignment, privacy never set), one discovered switch not on a port.
const std::string kFullFile =
	"<SerializableClass Type=\"CANconfiguration\" Version=\"0.1\">\n"
	"    <Collection Name=\"PortsConfiguration\">\n"
	"        <Class Type=\"PortConfiguration\" Version=\"0.1\">\n"
	"            <Member Name=\"Port\">3</Member>\n"
	"            <Member Name=\"Privacy\">true</Member>\n"
	"            <Collection Name=\"DCSentries\">\n"
	"                <Class Type=\"DCSentry\" Version=\"0.1\">\n"
	"                    <Member Name=\"SerialNumber\">2007MRL01234</Member>\n"
	"                    <Member Name=\"DeviceNumber\">1</Member>\n"
	"                </Class>\n"
	"                <Class Type=\"VLCTRLentry\" Version=\"0.1\">\n"
	"                    <Member Name=\"SerialNumber\">2111VOL00007</Member>\n"
	"                    <Member Name=\"DeviceNumber\">6</Member>\n"
	"                </Class>\n"
	"            </Collection>\n"
	"        </Class>\n"
	"        <Class Type=\"PortConfiguration\" Version=\"0.1\">\n"
	"            <Member Name=\"Port\">12</Member>\n"
	"            <Member Name=\"Privacy\"></Member>\n"
	"            <Collection Name=\"DCSentries\">\n"
	"                <Class Type=\"DCSentry\" Version=\"0.0\">\n"
	"                    <Member Name=\"SerialNumber\">1903ABCD00010</Member>\n"
	"                    <Member Name=\"DeviceNumber\">2</Member>\n"
	"                </Class>\n"
	"            </Collection>\n"
	"        </Class>\n"
	"    </Collection>\n"
	"    <Collection Name=\"DCSentries\">\n"
	"        <Class Type=\"DCSentry\" Version=\"0.1\">\n"
	"            <Member Name=\"SerialNumber\">2202MRL00002</Member>\n"
	"            <Member Name=\"DeviceNumber\">2</Member>\n"
	"        </Class>\n"
	"    </Collection>\n"
	"</SerializableClass>\n";

// A collection with no elements still prints, as a self-closing element, so a reader finds both
// names even on an empty bus. The comparison is exact, down to the four-space indent and the
// closing newline.
TEST(CanConfigFile, EmptyBusManagerPrintsTwoEmptyCollections)
{
	CanConfiguration config;
	EXPECT_EQ(config.toXML(),
		  "<SerializableClass Type=\"CANconfiguration\" Version=\"0.1\">\n"
		  "    <Collection Name=\"PortsConfiguration\"/>\n"
		  "    <Collection Name=\"DCSentries\"/>\n"
		  "</SerializableClass>\n");
}

// Builds by hand the tree that kFullFile spells out, in the same order, since collections print
// their elements in the order newElement added them. An entry straight from newElement prints as
// Type DCSentry, Version 0.1, so only the volume controller's class name and the pending entry's
// version are set.
TEST(CanConfigFile, RecordsPrintTheFileAsTheSchemaHasIt)
{
	CanConfiguration config;
	auto* port3 = config.m_KrvPortsConfig.newElement();
	port3->m_PortNum = 3;
	port3->m_Privacy = true;
	auto* sw = port3->m_KrvDSwitchesConfig.newElement();
	sw->m_SerialNumber = std::string("2007MRL01234");
	sw->m_DeviceNumber = std::string("1");
	auto* vol = port3->m_KrvDSwitchesConfig.newElement();
	vol->setClassName(canconfig::kVolumeControllerType);
	vol->m_SerialNumber = std::string("2111VOL00007");
	vol->m_DeviceNumber = std::string("6");
	auto* port12 = config.m_KrvPortsConfig.newElement();
	// Privacy is left unset here on purpose: it has to print as an empty Member, neither dropped
	// nor written as false.
	port12->m_PortNum = 12;
	auto* pending = port12->m_KrvDSwitchesConfig.newElement();
	pending->setVersion(canconfig::kPendingVersion);
	pending->m_SerialNumber = std::string("1903ABCD00010");
	pending->m_DeviceNumber = std::string("2");
	// Goes into the configuration's own collection and not into a port's, which is what puts it in
	// the second, outer DCSentries element.
	auto* free = config.m_KrvDSwitchesConfig.newElement();
	free->m_SerialNumber = std::string("2202MRL00002");
	free->m_DeviceNumber = std::string("2");
	EXPECT_EQ(config.toXML(), kFullFile);
}

TEST(CanConfigFile, PrintReadPrintIsByteIdentical)
{
	CanConfiguration first;
	ASSERT_TRUE(xmls::Serializable::fromXML(kFullFile, &first));
	EXPECT_EQ(first.toXML(), kFullFile);

	// The sizes are asserted, not just expected, because the pointers from getItem are used right
	// after.
	ASSERT_EQ(first.m_KrvPortsConfig.size(), 2u);
	CanConfigPort* port3 = first.m_KrvPortsConfig.getItem(0);
	EXPECT_EQ(port3->m_PortNum.value(), 3);
	EXPECT_TRUE(port3->m_Privacy.value());
	ASSERT_EQ(port3->m_KrvDSwitchesConfig.size(), 2u);
	EXPECT_EQ(port3->m_KrvDSwitchesConfig.getItem(1)->getClassName(), "VLCTRLentry");
	CanConfigPort* port12 = first.m_KrvPortsConfig.getItem(1);
	// The empty Privacy element reads back as empty text, so a port whose privacy was never set
	// stays that way through a read and a print.
	EXPECT_EQ(port12->m_Privacy.text(), "");
	EXPECT_EQ(port12->m_KrvDSwitchesConfig.getItem(0)->getVersion(), "0.0");
	EXPECT_EQ(first.m_KrvDSwitchesConfig.getItem(0)->m_SerialNumber.value(), "2202MRL00002");

	// Each record alone round-trips too.
	CanConfigPort lonePort;
	ASSERT_TRUE(xmls::Serializable::fromXML(port3->toXML(), &lonePort));
	EXPECT_EQ(lonePort.toXML(), port3->toXML());
	CanConfigEntry loneEntry;
	// One record class serves both entry types: the Type attribute in the text decides the class
	// name, and it must survive without the port around it.
	ASSERT_TRUE(xmls::Serializable::fromXML(port3->m_KrvDSwitchesConfig.getItem(1)->toXML(), &loneEntry));
	EXPECT_EQ(loneEntry.getClassName(), "VLCTRLentry");
	EXPECT_EQ(loneEntry.toXML(), port3->m_KrvDSwitchesConfig.getItem(1)->toXML());
}

// Members are read in document order and an empty Port ends the walk, so the Privacy that follows
// is not taken although it says true. The read still succeeds and leaves one port record with no
// number, so a true result does not promise that a port has one.
TEST(CanConfigFile, PortWithoutNumberReadsNothingMore)
{
	const std::string text = R"(<SerializableClass Type="CANconfiguration" Version="0.1">
  <Collection Name="PortsConfiguration">
    <Class Type="PortConfiguration" Version="0.1">
      <Member Name="Port"></Member>
      <Member Name="Privacy">true</Member>
    </Class>
  </Collection>
</SerializableClass>)";
	CanConfiguration config;
	ASSERT_TRUE(xmls::Serializable::fromXML(text, &config));
	ASSERT_EQ(config.m_KrvPortsConfig.size(), 1u);
	EXPECT_EQ(config.m_KrvPortsConfig.getItem(0)->m_PortNum.text(), "");
	EXPECT_EQ(config.m_KrvPortsConfig.getItem(0)->m_Privacy.text(), "") << "the walk ended at the empty Port";
	EXPECT_EQ(config.m_KrvDSwitchesConfig.size(), 0u);
}

// A true result from fromXML does not prove that the text was a CANconfiguration. The root's Type
// and Version are taken over as they came and printed again, so code that cares has to look at
// getClassName itself.
TEST(CanConfigFile, ForeignRootTypeIsReadAndCarried)
{
	CanConfiguration config;
	ASSERT_TRUE(xmls::Serializable::fromXML(
		R"(<SerializableClass Type="SomethingElse" Version="7"><Collection Name="PortsConfiguration"/></SerializableClass>)",
		&config));
	EXPECT_EQ(config.getClassName(), "SomethingElse");
	// A search by rfind from position 0 can match only at the very start, so a result of 0 means
	// that the text begins with this line.
	EXPECT_EQ(config.toXML().rfind(R"(<SerializableClass Type="SomethingElse" Version="7">)" "\n", 0), 0u);
}

class BaseReadsCanConfig : public testing::Test {
protected:
	// GoogleTest builds a new fixture object for each test, so no test sees a file that another
	// one wrote.
	testsupport::TempRoot root;
};

// A missing file and an empty one both give an empty string, so the caller cannot tell them apart.
TEST_F(BaseReadsCanConfig, WholeFileOrNothing)
{
	EXPECT_EQ(KorvaneAppliance::GetCANXMLConfig(), "") << "no file";
	root.write(canconfig::kFile, "");
	EXPECT_EQ(KorvaneAppliance::GetCANXMLConfig(), "") << "empty file";
	root.write(canconfig::kFile, kFullFile);
	EXPECT_EQ(KorvaneAppliance::GetCANXMLConfig(), kFullFile);

	// The length is given because the text holds a NUL, at which construction from a plain C
	// string would stop. The nine bytes are 3 + 1 + 1 + 4, and all of them must come back.
	const std::string binary("<x>\0\xff</x>", 9);
	root.write(canconfig::kFile, binary);
	EXPECT_EQ(KorvaneAppliance::GetCANXMLConfig(), binary);
}

// On Linux a folder can be opened for reading and only the read itself fails, so a successful open
// is not enough to go by.
TEST_F(BaseReadsCanConfig, AFolderInPlaceOfTheFileReadsAsNothing)
{
	root.mkdir(canconfig::kFile);
	EXPECT_EQ(KorvaneAppliance::GetCANXMLConfig(), "");
}

// Taking 25 characters off the end removes the 21 of the closing root line and cuts into the last
// Collection tag. The first 300 characters end just after port 3's DCSentries collection opens, so
// port 3's number is already there, yet no port may be left in the record.
TEST_F(BaseReadsCanConfig, EmptyForeignOrTruncatedFilesAreRefusedWithoutHarm)
{
	const std::string cases[] = {
		"",
		"<html><body>not ours</body></html>",
		kFullFile.substr(0, kFullFile.size() - 25),
		kFullFile.substr(0, 300),
		std::string("\xef\xbb\xbf\0\0\0", 6),
	};
	for (const std::string& text : cases) {
		root.write(canconfig::kFile, text);
		CanConfiguration config;
		EXPECT_FALSE(xmls::Serializable::fromXML(KorvaneAppliance::GetCANXMLConfig(), &config)) << text.substr(0, 40);
		EXPECT_EQ(config.m_KrvPortsConfig.size(), 0u);
	}
	// A good file read after all the refused ones shows that a refusal leaves nothing behind that
	// spoils the next read.
	root.write(canconfig::kFile, kFullFile);
	CanConfiguration config;
	ASSERT_TRUE(xmls::Serializable::fromXML(KorvaneAppliance::GetCANXMLConfig(), &config));
	EXPECT_EQ(config.toXML(), kFullFile);
}

}  // namespace
