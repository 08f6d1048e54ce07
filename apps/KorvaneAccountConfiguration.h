#pragma once
// One SIP account: the single account of a speaker, or one station port of
// the per-port layout (portNum_ 1 upward; 0 in the single-account layout).
#include <string>

#include "KorvaneCOSConfiguration.h"

class KorvaneAccountConfiguration {
public:
	KorvaneAccountConfiguration() = default;
	KorvaneAccountConfiguration(const KorvaneAccountConfiguration&) = default;
	KorvaneAccountConfiguration& operator=(const KorvaneAccountConfiguration&) = default;
	virtual ~KorvaneAccountConfiguration() = default;

	const std::string& GetAccountID() const { return accountID_; }
	const std::string& GetAccountUsername() const { return accountUsername_; }
	const std::string& GetAccountPassword() const { return accountPassword_; }
	const std::string& GetAccountLocalPort() const { return localPort_; }
	const std::string& GetAccountExtension() const { return extension_; }
	const std::string& GetPortType() const { return portType_; }
	const std::string& GetTalkbackGain() const { return talkbackGain_; }
	void SetTalkbackGain(const std::string& gain) { talkbackGain_ = gain; }
	unsigned GetPortNumber() const { return portNum_; }
	int GetAccountInternalID() const { return internalID_; }
	unsigned GetAccountIndex() const { return accIndex_; }

	// The user part of a SIP identity: between the first ':' and the first
	// '@' after it; empty when the identity has no such part.
	static std::string ExtensionFromID(const std::string& accountID);

	int internalID_ = 0;
	std::string accountID_;
	std::string accountUsername_;
	std::string accountPassword_;
	std::string localPort_;
	std::string extension_;
	std::string portType_;
	std::string talkbackGain_ = "0";
	unsigned portNum_ = 0;
	unsigned accIndex_ = 0;
	std::string intercomVolume_ = "-21";
	KorvaneCOSConfiguration cos_;
};
