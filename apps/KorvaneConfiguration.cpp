/*
 * Turns the SIP configuration file into records in memory: unit-wide settings, the time server and
 * a list of accounts, which the getters and the call-in level senders then serve. Each reader
 * opens and parses the file anew, starts from the values already in place and reports missing keys
 * without stopping. The account list and its count are shared state that both account readers
 * empty before refilling, so references into the list do not outlive a new read. The common items
 * must be read before the NTP items, which borrow the registration URI. A file that yields nothing
 * leads into a bounded wait and then a request to exit.
 */
#include "KorvaneConfiguration.h"

#include "ConfigFile.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "ServiceWatchdog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <iostream>
#include <sstream>

namespace {

const ModuleLog kLog{"config"};

// Only the existence of this file is tested here; nothing is written into it.
const char* const kDisableLldpMarker = "/etc/korvane/disable_lldp";
const char* const kVersionFile = "/opt/marlo/appliance/VERSION.config";
// Printed in place of the account password, so that the password does not reach the log.
const char* const kPasswordMask = "********";

// Despite the name this only reports: it returns, and callers carry on with a default. The flush
// pushes the line out before whatever follows, which may be the end of the process.
void hdAssert(const char* message)
{
	kLog.eprintf("HD_ASSERT: %s", message);
	std::fflush(stderr);
}

// Gives an empty string when the file cannot be opened. The bytes are returned untrimmed, so a
// line end in the file stays in the result.
std::string readWholeFile(const std::string& systemPath)
{
	std::ifstream in(platform::path(systemPath), std::ios::binary);
	if (!in)
		return {};
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

// Reads `key` into `value`; when it is missing prints the HD_ASSERT line and
// leaves the caller's default.
template <class T>
bool readOrAssert(const HD::ConfigFile& cfg, const std::string& key, T& value, const char* missing)
{
	if (cfg.getValue(key, value))
		return true;
	hdAssert(missing);
	return false;
}

// What decides whether a configuration file has changed.
struct FileStamp {
	// A missing file keeps all these zero values, so two stamps of an absent file are equal and a
	// file that stays away does not count as changed.
	bool present = false;
	ino_t inode = 0;
	off_t size = 0;
	timespec modified{};

	static FileStamp of(const std::string& systemPath)
	{
		FileStamp f;
		struct stat st {};
		if (::stat(platform::path(systemPath).c_str(), &st) == 0) {
			f.present = true;
			f.inode = st.st_ino;
			f.size = st.st_size;
			f.modified = st.st_mtim;
		}
		return f;
	}
	// The inode reveals a file replaced by rename even if size and time match; the nanoseconds
	// tell apart two writes within one second where the file system records them.
	bool operator==(const FileStamp& o) const
	{
		return present == o.present && inode == o.inode && size == o.size &&
		       modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
	}
};

constexpr int kUnusableConfigurationWaitSeconds = 60;

}  // namespace

std::string UnreadableConfigurationReason(const std::string& file)
{
	struct stat st {};
	// errno must be read directly after the failed stat, before another call can overwrite it.
	if (::stat(platform::path(file).c_str(), &st) != 0)
		return std::string("cannot be read: ") + std::strerror(errno);
	if (!S_ISREG(st.st_mode))
		return "is not a regular file";
	return "holds no setting";
}

void EndForUnusableConfiguration(const std::string& file, const std::string& reason)
{
	KorvaneErrorLine("Configuration " + file + " " + reason + "; waiting for a new configuration, then restarting");
	// Taken before the first sleep as the reference for the whole wait; the path is looked up
	// again each round, so a file that appears, vanishes or is replaced ends the wait within about
	// a second.
	const FileStamp before = FileStamp::of(file);
	for (int s = 0; s < kUnusableConfigurationWaitSeconds && !gSigHup && !gSigTerm; ++s) {
		// The wait can be far longer than one watchdog period, so the timer is fed in every round.
		UpdateWatchdogTimer();
		platform::clock().sleepFor(std::chrono::seconds(1));
		if (!(FileStamp::of(file) == before))
			break;
	}
	// A stop by SIGTERM is an orderly end with status 0. A changed file, a SIGHUP and an expired
	// wait all give 1.
	KorvaneExit(gSigTerm ? 0 : 1);
}

// Returns the text between the first colon and the next '@'. For "sip:204@host" the colon is at 3
// and the '@' at 7, so three characters from position 4 give "204". Without either mark the result
// is empty.
std::string KorvaneAccountConfiguration::ExtensionFromID(const std::string& accountID)
{
	auto colon = accountID.find(':');
	if (colon == std::string::npos)
		return {};
	auto at = accountID.find('@', colon + 1);
	if (at == std::string::npos)
		return {};
	return accountID.substr(colon + 1, at - colon - 1);
}

KorvaneConfiguration::KorvaneConfiguration(const std::string& path)
	: sipConfigFilename_(path),
	  common_(std::make_unique<KorvaneCommonConfiguration>()),
	  ntp_(std::make_unique<KorvaneNTPConfiguration>())
{
	kLog.out() << "KorvaneConfiguration using " << path << " for configuration" << std::endl;
}

KorvaneConfiguration::~KorvaneConfiguration() = default;

bool KorvaneConfiguration::readFile(HD::ConfigFile& cfg) const
{
	if (cfg.read(sipConfigFilename_))
		return true;
	hdAssert("SIP.config file not found!\n");
	EndForUnusableConfiguration(sipConfigFilename_, UnreadableConfigurationReason(sipConfigFilename_));
	return false;
}

// Brings the lldpd service and the marker file in line with the setting. It runs on every read of
// the common items, so with LLDP on the daemon is restarted each time.
void KorvaneConfiguration::applyLLDP()
{
	if (GetLLDPEnabled()) {
		if (FileExists(kDisableLldpMarker))
			RemoveFile(kDisableLldpMarker);
		// Enabling covers the next boot; the restart makes it take effect now.
		ExecCommand("systemctl", "enable", "lldpd");
		ExecCommand("systemctl", "restart", "lldpd");
		kLog.info("Enabling LLDP");
		return;
	}
	if (!FileExists(kDisableLldpMarker)) {
		std::ofstream marker(platform::path(kDisableLldpMarker), std::ios::trunc);
		if (!marker)
			kLog.error(std::string("Unable to create ") + kDisableLldpMarker);
		kLog.info("Disabling LLDP");
	}
	// Checked apart from the marker, so a daemon that is running although the marker already
	// exists is still stopped.
	if (IsServiceActive("lldpd")) {
		ExecCommand("systemctl", "stop", "lldpd");
		ExecCommand("systemctl", "disable", "lldpd");
	}
}

void KorvaneConfiguration::ReadCommonConfigurationItems()
{
	HD::ConfigFile cfg;
	if (!readFile(cfg))
		return;

	// Starts from the field's present value, so a missing key keeps it and the warning names it.
	// On a repeated read that is the value found earlier. The getters compare with "1", so any
	// other text counts as off.
	auto flag = [&](const char* key, std::string& field) {
		std::string value = field;
		if (!cfg.getValue(key, value))
			kLog.warning(std::string(key) + " key not found, using " + value + " as default");
		field = value;
	};
	flag("ENABLE_LLDP", common_->lldp_enabled_);
	// Must follow the ENABLE_LLDP line, because it decides by the field just filled.
	applyLLDP();
	flag("ENABLE_SIP_TLS", common_->tls_enabled_);
	flag("ENABLE_SRTP", common_->srtp_enabled_);

	std::string uri;
	if (cfg.getValue("ACCOUNT_REG_URI", uri)) {
		common_->registrationURI_ = uri;
		// The registration URI keeps its scheme while the account URI loses the first "sip:":
		// "sip:host" is stored as "sip:host" and "host".
		auto scheme = uri.find("sip:");
		if (scheme != std::string::npos)
			uri.erase(scheme, 4);
		common_->accountURI_ = uri;
	} else {
		// Clearing removes the initial "UNKNOWN" or an earlier URI, so neither can pass for a
		// configured one.
		common_->registrationURI_.clear();
		common_->accountURI_.clear();
		hdAssert("ACCOUNT_REG_URI key not found...will not be able to register!\n");
	}

	cfg.getValue("FW_FILENAME", common_->fw_filename_);
	kLog.out() << "Common Parameters:" << std::endl
		  << "  Registration URI:  " << common_->registrationURI_ << std::endl
		  << "  Account URI:  " << common_->accountURI_ << std::endl
		  << "  FW Filename:  " << common_->fw_filename_ << std::endl;

	// The server's version is not asked for but cut out of the firmware file name; no name means
	// no version.
	common_->server_fw_ver_ = common_->fw_filename_.empty()
		? std::string()
		: GetStringBetweenStrings(common_->fw_filename_, "KrvUpdate-", ".tar");
	common_->current_fw_ver_ = readWholeFile(kVersionFile);
	kLog.out() << "    Server FW Version: " << common_->server_fw_ver_ << std::endl
		  << "    Current FW Version: " << common_->current_fw_ver_ << std::endl;

	readOrAssert(cfg, "DAY_START", common_->dayStart_,
		     "DAY_START key not found...using 08:00:00 as default!\n");
	readOrAssert(cfg, "NIGHT_START", common_->nightStart_,
		     "NIGHT_START key not found...using 17:00:00 as default!\n");
}

void KorvaneConfiguration::ReadTalkbackConfigurationItems()
{
	HD::ConfigFile cfg;
	if (!readFile(cfg))
		return;
	if (readOrAssert(cfg, "TALKBACK_THRESHOLD", common_->talkbackThreshold_,
			 "TALKBACK_THRESHOLD key not found...using -40dB as default!\n"))
		kLog.info("Talkback threshold set to  " + common_->talkbackThreshold_ + " dB");
	if (readOrAssert(cfg, "TALKBACK_HOLDTIME", common_->talkbackHoldTime_,
			 "TALKBACK_HOLDTIME key not found...using 50ms as default!\n"))
		kLog.info("Talkback holdtime set to  " + common_->talkbackHoldTime_ + " ms");
}

void KorvaneConfiguration::ReadNTPConfigurationItems()
{
	HD::ConfigFile cfg;
	if (!readFile(cfg))
		return;
	// With the key missing, the source becomes "korvane" and the branch below still looks for
	// NTP_SERVER.
	if (!cfg.getValue("NTP_SERVER_CONFIG", ntp_->serverSource_)) {
		ntp_->serverSource_ = "korvane";
		hdAssert("NTP_SERVER_CONFIG key not found...using \"korvane\" as default NTP Server!\n");
	}
	const std::string& source = ntp_->serverSource_;
	// Other sources, such as "dhcp", leave the address as it was.
	if (source == "korvane" || source == "ntpserver") {
		if (!cfg.getValue("NTP_SERVER", ntp_->address_)) {
			// The fallback is the whole registration URI, scheme included, and it is still
			// "UNKNOWN" if the common items have not been read.
			ntp_->address_ = common_->registrationURI_;
			hdAssert("NTP_SERVER key not found...using account_reg_uri as NTP Server!\n");
		}
	}
	kLog.out() << "NTP Server Parameters:" << std::endl
		  << "  Server Source:     " << source << std::endl;
	if (source == "dhcp")
		kLog.out() << "  Address:           Set by DHCP Option 42" << std::endl;
	else
		kLog.out() << "  Address:           " << ntp_->address_ << std::endl;
}

void KorvaneConfiguration::ReadAccountConfigurationItems()
{
	kLog.out() << "ReadAccountConfigurationItems:sipConfigFilename_: " << sipConfigFilename_ << std::endl;
	// Emptied before the read, so a file that fails leaves no accounts from an earlier one.
	ForgetAccounts();
	HD::ConfigFile cfg;
	if (!readFile(cfg))
		return;

	// Missing keys are reported but the record is added all the same, so this layout yields
	// exactly one account.
	KorvaneAccountConfiguration acc;
	readOrAssert(cfg, "ACCOUNT_ID", acc.accountID_,
		     "ACCOUNT_ID key not found...will not be able to register!\n");
	readOrAssert(cfg, "LOCAL_PORT", acc.localPort_,
		     "LOCAL_PORT key not found...using 5060 as default!\n");
	readOrAssert(cfg, "ACCOUNT_USERNAME", acc.accountUsername_,
		     "ACCOUNT_USERNAME key not found...will not be able to register!\n");
	readOrAssert(cfg, "ACCOUNT_PASSWORD", acc.accountPassword_,
		     "ACCOUNT_PASSWORD key not found...will not be able to register!\n");
	readOrAssert(cfg, "INTERCOM_VOLUME", acc.intercomVolume_,
		     "INTERCOM_VOLUME key not found...using -21 as default!\n");
	readOrAssert(cfg, "TALKBACK_GAIN", acc.talkbackGain_,
		     "TALKBACK_GAIN key not found...using 0dB as default!\n");
	readOrAssert(cfg, "DAY_CALLIN_LEVEL", acc.cos_.dayCOS_,
		     "DAY_CALLIN_LEVEL key not found...using NORMAL+EMERGENCY as default!\n");
	readOrAssert(cfg, "NIGHT_CALLIN_LEVEL", acc.cos_.nightCOS_,
		     "NIGHT_CALLIN_LEVEL key not found...using NORMAL+EMERGENCY as default!\n");
	readOrAssert(cfg, "PORT_TYPE", acc.portType_,
		     "PORT_TYPE key not found...using ???? as default!\n");
	acc.extension_ = KorvaneAccountConfiguration::ExtensionFromID(acc.accountID_);
	acc.accIndex_ = static_cast<unsigned>(account_.size());
	// The port number is not set in this layout; getCfg(1) can still reach the record through its
	// list position, 1 - 1 = 0.
	account_.push_back(acc);
	++numAccounts_;
}

void KorvaneConfiguration::ReadAccountConfigurationItems(unsigned count)
{
	kLog.out() << "ReadAccountConfigurationItems" << ": numAccounts = " << count << std::endl;
	ForgetAccounts();
	HD::ConfigFile cfg;
	if (!readFile(cfg))
		return;

	// A volume for the unit takes precedence: when it exists, the INTERCOM_VOLUME_n keys are not
	// looked at.
	std::string unitVolume;
	bool haveUnitVolume = cfg.getValue("INTERCOM_VOLUME", unitVolume);
	if (haveUnitVolume)
		kLog.out() << "Using appliance-level intercomVolume" << std::endl;

	// Counts records, while n counts ports. With account IDs for ports 1 and 3 only and a count of
	// 3, port 1 gets index 0 and port 3 gets index 1.
	unsigned added = 0;
	for (unsigned n = 1; n <= count; ++n) {
		const std::string sfx = "_" + std::to_string(n);
		KorvaneAccountConfiguration acc;
		// A port without an account ID is treated as unused and skipped silently. Other missing
		// keys just leave the record's defaults, and call-in levels are not read in this layout.
		if (!cfg.getValue("ACCOUNT_ID" + sfx, acc.accountID_))
			continue;
		cfg.getValue("PORT_TYPE" + sfx, acc.portType_);
		cfg.getValue("LOCAL_PORT" + sfx, acc.localPort_);
		cfg.getValue("ACCOUNT_USERNAME" + sfx, acc.accountUsername_);
		cfg.getValue("ACCOUNT_PASSWORD" + sfx, acc.accountPassword_);
		if (haveUnitVolume)
			acc.intercomVolume_ = unitVolume;
		else
			cfg.getValue("INTERCOM_VOLUME" + sfx, acc.intercomVolume_);
		cfg.getValue("TALKBACK_GAIN" + sfx, acc.talkbackGain_);
		acc.portNum_ = n;
		acc.accIndex_ = added;
		acc.extension_ = KorvaneAccountConfiguration::ExtensionFromID(acc.accountID_);

		kLog.out() << "Account ID " << n << ": " << acc.accountID_ << std::endl
			  << "  Index: " << acc.accIndex_ << std::endl
			  << "Port Num " << n << ": " << acc.portNum_ << std::endl
			  << "Port Type " << n << ": " << acc.portType_ << std::endl
			  << "Local Port " << n << ": " << acc.localPort_ << std::endl
			  << "Account Username " << n << ": " << acc.accountUsername_ << std::endl
			  << "Account Password " << n << ": " << kPasswordMask << std::endl
			  << "Intercom Volume " << n << ": " << acc.intercomVolume_ << std::endl
			  << "Talkback Gain " << n << ": " << acc.talkbackGain_ << std::endl
			  << "Extension " << n << ": " << acc.extension_ << std::endl;
		account_.push_back(acc);
		++numAccounts_;
		++added;
	}
}

// List and count are reset together, since both readers raise them together and GetNumAccounts
// reports the count alone.
void KorvaneConfiguration::ForgetAccounts()
{
	account_.clear();
	numAccounts_ = 0;
}

KorvaneAccountConfiguration& KorvaneConfiguration::getCfg(unsigned port)
{
	for (auto& acc : account_) {
		if (acc.portNum_ == port)
			return acc;
	}
	// The test for port 0 must come first: port - 1 is unsigned and would wrap around to a huge
	// number.
	if (port >= 1 && port - 1 < account_.size())
		return account_[port - 1];
	kLog.error("getCfg: no account for port " + std::to_string(port) +
					 " (" + std::to_string(account_.size()) + " accounts)");
	// All failed lookups share this one record. Blanking it each time keeps a value written
	// through an earlier reference from showing up in the next answer.
	noAccount_ = KorvaneAccountConfiguration();
	return noAccount_;
}

// Takes the zero-based list position, as in accIndex_, not the port number; the two differ by more
// than one when ports are skipped.
void KorvaneConfiguration::SetAccountInternalID(unsigned index, int id)
{
	kLog.out() << "SetAccountInternalID" << ": index = " << index << "   accountId = " << id << std::endl;
	if (index >= account_.size()) {
		kLog.error("SetAccountInternalID: index " + std::to_string(index) +
							 " past the end of " + std::to_string(account_.size()) +
							 " accounts");
		return;
	}
	account_[index].internalID_ = id;
}

// Matches by port number only, without getCfg's fallback to the list position, and so can stay
// const.
std::string KorvaneConfiguration::GetAmpIntercomVolume(unsigned port) const
{
	for (const auto& acc : account_) {
		if (acc.portNum_ == port)
			return acc.intercomVolume_;
	}
	kLog.warning("GetAmpIntercomVolume" + std::string(": Invalid port ") +
					   std::to_string(port) + " setting intercom to default -24");
	return "-24";
}

namespace {

// Corrects the caller's object and returns that same object: a day level of 5 is passed on as 1,
// and GetDayCOS reports 1 afterwards.
const KorvaneCOSConfiguration& validCoS(KorvaneCOSConfiguration& cos)
{
	cos.dayCOS_ = ValidCallInLevel(cos.dayCOS_);
	cos.nightCOS_ = ValidCallInLevel(cos.nightCOS_);
	return cos;
}

}  // namespace

// Uses the record already in memory, unlike the free function of the same name, which takes the
// levels from a parsed file. A port without a record sends the levels of the blank one.
void KorvaneConfiguration::SetDCScosFromConfig(CallInLevelTarget& factory, int port)
{
	factory.setPortCallInLevels(static_cast<uint8_t>(port), validCoS(getCfg(static_cast<unsigned>(port)).cos_));
}

// The port only selects whose levels are used; the displays receive them without a port number.
void KorvaneConfiguration::SetDISPcosFromConfig(CallInLevelTarget& factory, int port)
{
	factory.setDisplayCallInLevels(validCoS(getCfg(static_cast<unsigned>(port)).cos_));
}
