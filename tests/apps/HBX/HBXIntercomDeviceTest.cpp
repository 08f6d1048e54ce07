#include "HBXIntercomDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KorvaneLogger.h"
#include "media/MediaPort.h"
#include "media/SoundDevice.h"

namespace {

struct Errors : IKorvaneLogger {
	std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
	void log(KorvaneLogLevel level, const std::string& m) override
	{
		if (level == KorvaneLogLevel::ERROR)
			lines->push_back(m);
	}
	void log(KorvaneLogCategory, const std::string&) override {}
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}
};

class IntercomDevice : public testing::Test {
protected:
	IntercomDevice()
	{
		auto logger = std::make_unique<Errors>();
		errors = logger->lines;
		LoggerManager::getInstance()->setLogger(std::move(logger));
	}
	~IntercomDevice() override
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	}

	std::shared_ptr<std::vector<std::string>> errors;
	std::vector<int> opened;
	sm_status_t result = SM_SUCCESS;
	const int devices[2] = {12, 13};
	HBXIntercomDevice device{devices, [this](int d) {
					 opened.push_back(d);
					 return d < 0 ? SM_SUCCESS : result;
				 }};
};

}  // namespace

// Each channel has a named device of the media layer, which the board's
// sound configuration defines.
TEST(IntercomDeviceNames, EachChannelHasItsOwnPcm)
{
	EXPECT_STREQ(media_sound_device_name(12), "asymed_ch1");
	EXPECT_STREQ(media_sound_device_name(13), "asymed_ch2");
}

TEST_F(IntercomDevice, ChannelsSelectTheirOwnDevice)
{
	EXPECT_EQ(device.SelectChannel(1), SM_SUCCESS);
	EXPECT_EQ(device.SelectChannel(2), SM_SUCCESS);
	EXPECT_EQ(device.SelectChannel(0), SM_EINVAL);
	EXPECT_EQ(device.SelectChannel(3), SM_EINVAL);
	EXPECT_EQ(opened, (std::vector<int>{12, 13}));
	EXPECT_TRUE(errors->empty());
}

// A call's set-up, its start at CONFIRMED and an underflow reset all select
// the device: a device that cannot be opened is one ERROR line per call,
// naming the device and the cause; the next call reports it again.
TEST_F(IntercomDevice, AFailedSelectionIsOneErrorLinePerCall)
{
	result = SM_MEDIA_EAUD_SYSERR;
	for (int call = 0; call < 2; ++call) {
		device.NewCall();
		EXPECT_EQ(device.SelectChannel(2), SM_MEDIA_EAUD_SYSERR);
		EXPECT_EQ(device.Select(13), SM_MEDIA_EAUD_SYSERR);
		EXPECT_EQ(device.Select(-1), SM_SUCCESS);
		EXPECT_EQ(device.Select(13), SM_MEDIA_EAUD_SYSERR);
		ASSERT_EQ(errors->size(), size_t(call + 1));
	}
	const std::string& line = errors->front();
	EXPECT_NE(line.find("intercom sound device 13 (PCM asymed_ch2)"), std::string::npos) << line;
	EXPECT_NE(line.find("The sound device cannot be opened"), std::string::npos) << line;
}

TEST_F(IntercomDevice, AnIndexWithoutAPcmIsNamedAsSuch)
{
	result = SM_MEDIA_EAUD_INVDEV;
	device.NewCall();
	// What it did is checked, not its status.
	(void)device.Select(11);
	ASSERT_EQ(errors->size(), 1u);
	EXPECT_NE(errors->front().find("device 11 (unnamed): No sound device of that index"), std::string::npos)
		<< errors->front();
}
