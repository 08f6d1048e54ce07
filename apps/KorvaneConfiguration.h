#pragma once
// Parsed view of the SIP configuration file (SIP.config, or standalone.config
// in standalone mode). Created empty; the readers fill it, each reading the
// whole file again. A file that cannot be read ends the process through
// EndForUnusableConfiguration.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KorvaneAccountConfiguration.h"
#include "KorvaneCommonConfiguration.h"
#include "KorvaneNTPConfiguration.h"

// Ends the unit for a configuration file it cannot run on: one ERROR line
// naming the file and what is wrong, then a wait until the file changes or
// a SIGHUP comes (at most a minute, the watchdog petted), then status 1.
// The service manager so starts a fresh process on the new file, instead
// of restarting one every two seconds or leaving one waiting with no word.
void EndForUnusableConfiguration(const std::string& file, const std::string& reason);
// Why a configuration file that gave nothing could not be used.
std::string UnreadableConfigurationReason(const std::string& file);

namespace HD {
class ConfigFile;
}
class CallInLevelTarget;

class KorvaneConfiguration {
public:
	// `path` is a system path; it is read through the path seam.
	explicit KorvaneConfiguration(const std::string& path);
	virtual ~KorvaneConfiguration();
	KorvaneConfiguration(const KorvaneConfiguration&) = delete;
	KorvaneConfiguration& operator=(const KorvaneConfiguration&) = delete;

	void ReadCommonConfigurationItems();
	void ReadTalkbackConfigurationItems();
	// Needs the common items first (the registration URI is the fallback).
	void ReadNTPConfigurationItems();
	// Single-account layout. Each read of the accounts replaces what an
	// earlier one found: a unit that reads its configuration again (a
	// rebuilt SIP side) registers each account once.
	void ReadAccountConfigurationItems();
	// Per-port layout, ports 1 to count.
	void ReadAccountConfigurationItems(unsigned count);

	// Asks the checksum tool for the MD5 sum of SIP.config; always 0.
	int ComputeConfigChecksum();

	std::string GetRegURI() const { return common_->registrationURI_; }
	std::string GetAccountURI() const { return common_->accountURI_; }
	std::string GetFWFilename() const { return common_->fw_filename_; }
	std::string GetCurrentFWVer() const { return common_->current_fw_ver_; }
	std::string GetServerFWVer() const { return common_->server_fw_ver_; }
	std::string GetDayStart() const { return common_->dayStart_; }
	std::string GetNightStart() const { return common_->nightStart_; }
	std::string GetTalkbackThreshold() const { return common_->talkbackThreshold_; }
	std::string GetTalkbackHoldTime() const { return common_->talkbackHoldTime_; }
	std::string GetServerSource() const { return ntp_->serverSource_; }
	std::string GetServerAddress() const { return ntp_->address_; }
	std::string GetChecksum() const { return checksum_; }
	bool GetTLSEnabled() const { return common_->tls_enabled_ == "1"; }
	bool GetSRTPEnabled() const { return common_->srtp_enabled_ == "1"; }
	bool GetLLDPEnabled() const { return common_->lldp_enabled_ == "1"; }
	const std::string& GetConfigFilename() const { return sipConfigFilename_; }

	std::vector<KorvaneAccountConfiguration> GetAccounts() const { return account_; }
	unsigned GetNumAccounts() const { return numAccounts_; }

	// The record whose port number is `port`, else the one at list position
	// port - 1. A port that names no record is logged and answered with a
	// blank record, so a caller's mistake cannot reach past the list.
	KorvaneAccountConfiguration& getCfg(unsigned port);

	std::string GetAccountID(unsigned port) { return getCfg(port).accountID_; }
	std::string GetAccountUsername(unsigned port) { return getCfg(port).accountUsername_; }
	std::string GetAccountPassword(unsigned port) { return getCfg(port).accountPassword_; }
	std::string GetAccountLocalPort(unsigned port) { return getCfg(port).localPort_; }
	std::string GetAccountExtension(unsigned port) { return getCfg(port).extension_; }
	std::string GetTalkbackGain(unsigned port) { return getCfg(port).talkbackGain_; }
	std::string GetIntercomVolume(unsigned port) { return getCfg(port).intercomVolume_; }
	std::string GetPortType(unsigned port) { return getCfg(port).portType_; }
	int GetAccountInternalID(unsigned port) { return getCfg(port).internalID_; }
	unsigned GetDayCOS(unsigned port) { return getCfg(port).cos_.dayCOS_; }
	unsigned GetNightCOS(unsigned port) { return getCfg(port).cos_.nightCOS_; }
	void SetIntercomVolume(unsigned port, const std::string& volume) { getCfg(port).intercomVolume_ = volume; }
	// The port's call-in levels to its station peripherals, and to the
	// displays; invalid levels become 1, here and in the record.
	void SetDCScosFromConfig(CallInLevelTarget& factory, int port);
	void SetDISPcosFromConfig(CallInLevelTarget& factory, int port);

	// Stores the SIP layer's account id in the record at list position
	// `index`; a position past the end is logged and ignored.
	void SetAccountInternalID(unsigned index, int id);

	// Asks the configuration check tool whether the change just made needs
	// a process restart; when it does not, its volume changes are applied.
	// Waits at most kCheckBound, feeding the watchdog: a check that does
	// not end counts as a restart. A stop meanwhile ends the tool and
	// answers true; the caller sees the stop.
	bool ChangeRequiresRestart();
	static constexpr std::chrono::seconds kCheckBound{20};
	// Applies a change list of the check tool.
	void GetVolumeChanges(std::string changes);

	// Intercom volume of the record with port number `port`, "-24" when none.
	std::string GetAmpIntercomVolume(unsigned port) const;

protected:
	// False (after the exit request) when the file cannot be read.
	bool readFile(HD::ConfigFile& cfg) const;

	std::string sipConfigFilename_;
	std::unique_ptr<KorvaneCommonConfiguration> common_;
	std::unique_ptr<KorvaneNTPConfiguration> ntp_;
	std::string checksum_;
	unsigned numAccounts_ = 0;
	std::vector<KorvaneAccountConfiguration> account_;

private:
	void applyLLDP();
	void ForgetAccounts();

	KorvaneAccountConfiguration noAccount_;
};
