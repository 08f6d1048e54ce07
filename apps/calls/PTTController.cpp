/*
 * Reads the push-to-talk settings from the standalone or the SIP configuration file and turns the
 * configured type into a dial string for a page call. ReadConfigurationItems has to succeed before
 * PlaceCall, because it sets the call type and zone that PlaceCall dials with. PlaceCall chooses
 * the string and MakeCall builds the URI and hands it to the SIP stack. The source, output and
 * extension settings are only stored here, for callers to read through the getters.
 */
#include "PTTController.h"

#include "ConfigFile.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "SipUserAgent.h"
#include "LogSink.h"

#include <iostream>
#include <map>

namespace {
const ModuleLog kLog{"calls"};
}  // namespace

namespace {

// The default branch also serves PTT_CALL_TYPE_NONE, which has the same value as
// PTT_CALL_TYPE_MAX.
const char* typeText(PTTCallType t)
{
	switch (t) {
	case PTT_CALL_TYPE_EMERGENCY_ALL_CALL:
		return "Emergency-All-Call-Page";
	case PTT_CALL_TYPE_ALL_CALL:
		return "All-Call-Page";
	case PTT_CALL_TYPE_ZONE_PAGE:
		return "Zone-Page";
	case PTT_CALL_TYPE_RECORD_ZONE_PAGE:
		return "Record-Zone-Page";
	case PTT_CALL_TYPE_ANALOG_OUT:
		return "Analog-Output";
	case PTT_CALL_TYPE_DSP_CONTROLLED:
		return "DSP Controlled";
	case PTT_CALL_TYPE_EMERGENCY_ALL_CALL_MULTI:
		return "Multi-Site-Emergency-All-Call-Page";
	case PTT_CALL_TYPE_ALL_CALL_MULTI:
		return "Multi-Site-All-Call-Page";
	default:
		return "None";
	}
}

}  // namespace

bool PTTController::ReadConfigurationItems(bool standalone)
{
	HD::ConfigFile cfg(standalone ? standalone_config_filename : sip_config_filename);
	std::string type = "None";
	if (!cfg.getValue("PTT_TYPE", type)) {
		kLog.out() << "No PTT_TYPE specified, disabling PTT for this device" << std::endl;
		return false;
	}
	// The keys are matched exactly, including case and hyphens. An empty value and "Disabled" mean
	// the same as "None".
	static const std::map<std::string, PTTCallType> types = {
		{"All-Call-Page", PTT_CALL_TYPE_ALL_CALL},
		{"Emergency-All-Call-Page", PTT_CALL_TYPE_EMERGENCY_ALL_CALL},
		{"Multi-Site-Emergency-All-Call-Page", PTT_CALL_TYPE_EMERGENCY_ALL_CALL_MULTI},
		{"Multi-Site-All-Call-Page", PTT_CALL_TYPE_ALL_CALL_MULTI},
		{"Analog-Output", PTT_CALL_TYPE_ANALOG_OUT},
		{"None", PTT_CALL_TYPE_NONE},
		{"Disabled", PTT_CALL_TYPE_NONE},
		{"", PTT_CALL_TYPE_NONE},
		{"Zone-Page", PTT_CALL_TYPE_ZONE_PAGE},
		{"Record-Zone-Page", PTT_CALL_TYPE_RECORD_ZONE_PAGE},
		{"DSP Controlled", PTT_CALL_TYPE_DSP_CONTROLLED},
	};
	auto it = types.find(type);
	if (it == types.end()) {
		kLog.out() << "Unknown PTT Type " << type << "....disabling PTT for this device" << std::endl;
		return false;
	}
	// Zone pages cannot be dialled without a zone, so the zone is read before callType_ is set. A
	// refusal here leaves the previous call type in place, which is PTT_CALL_TYPE_NONE on a new
	// controller.
	if (it->second == PTT_CALL_TYPE_ZONE_PAGE || it->second == PTT_CALL_TYPE_RECORD_ZONE_PAGE) {
		std::string zones;
		if (!cfg.getValue("PTT_ZONES", zones)) {
			kLog.out() << "No PTT_ZONES specified for this " << type << ", disabling PTT for this device"
				  << std::endl;
			return false;
		}
		pageZone_ = zones;
	}
	callType_ = it->second;

	std::string src = "NONE";
	// From here on a missing or unknown value no longer turns push-to-talk off; it is replaced by
	// a default or leaves the member as it was.
	if (cfg.getValue("PTT_SRC_TO_OUT", src)) {
		if (src == "NETWORK" || src == "Network") {
			pttSourceToOut_ = PTT_SRC_TO_OUT_NETWORK;
		} else if (src == "ANALOG" || src == "Analog") {
			pttSourceToOut_ = PTT_SRC_TO_OUT_ANALOG;
		} else {
			kLog.out() << "Invalid PTT_SRC_TO_OUT: " << src << ".....defaulting to NONE" << std::endl;
			pttSourceToOut_ = PTT_SRC_TO_OUT_NONE;
		}
	}
	std::string out = "Line-Output";
	if (cfg.getValue("PTT_OUTPUT", out)) {
		if (out == "Line-Output" || out == "Line Out" || out == "Line-Out") {
			pttOutput_ = PTT_OUTPUT_LINE;
		} else if (out == "Speaker-Out" || out == "Speaker") {
			pttOutput_ = PTT_OUTPUT_SPEAKER;
		} else if (out == "Both") {
			pttOutput_ = PTT_OUTPUT_BOTH;
		} else if (out == "None" || out == "Disabled") {
			pttOutput_ = PTT_OUTPUT_NONE;
		} else {
			kLog.out() << "Invalid PTT_OUTPUT: " << out << ".....defaulting to Line-Output" << std::endl;
			pttOutput_ = PTT_OUTPUT_LINE;
		}
	}
	std::string ext = "UNKNOWN";
	cfg.getValue("PTT_EXTENSION", ext);
	pttExtension_ = ext;

	// Both tables are indexed by the enum values, so their order must follow ePTTSourceToOut and
	// ePTTOutput. The NONE values equal the MAX ones and need the last entry: PTT_OUTPUT_NONE is 3
	// and picks outTexts[3], "None".
	static const char* const srcTexts[] = {"NETWORK", "ANALOG", "NONE"};
	static const char* const outTexts[] = {"Speaker", "Line-Output", "Both", "None"};
	kLog.out() << "PTT Configuration:" << std::endl << "  Call Type:        " << typeText(callType_) << std::endl;
	// "0" is the initial zone and stands for none configured, as "UNKNOWN" does for the extension
	// below; neither is printed.
	if (pageZone_ != "0")
		kLog.out() << "  Zones:            " << pageZone_ << std::endl;
	kLog.out() << "  Source to Output: " << srcTexts[pttSourceToOut_] << std::endl
		  << "  Output:           " << outTexts[pttOutput_] << std::endl;
	if (pttExtension_ != "UNKNOWN")
		kLog.out() << "  Extension:        " << pttExtension_ << std::endl;
	return true;
}

// The prefix selects the kind of page and the zone text follows it unchanged: zone "12" is dialled
// as "#12" for a live page and as "*991*12" for a recorded one. The multi-site strings differ from
// the single-site ones by a second "#".
int PTTController::PlaceCall(int accId, int* callId, const std::string& regURI, bool secure)
{
	const std::string id = std::to_string(accId);
	switch (callType_) {
	case PTT_CALL_TYPE_ALL_CALL:
		kLog.log(KorvaneLogCategory::PTT, "Initiating All-Call-Page using account ID" + id);
		return MakeCall(accId, callId, "#0", regURI, secure);
	case PTT_CALL_TYPE_EMERGENCY_ALL_CALL:
		kLog.log(KorvaneLogCategory::PTT, "Initiating Emergency-All-Call-Page using account ID" + id);
		return MakeCall(accId, callId, "#0911", regURI, secure);
	case PTT_CALL_TYPE_EMERGENCY_ALL_CALL_MULTI:
		kLog.log(KorvaneLogCategory::PTT, "Initiating Emergency-All-Call-Multisite-Page using account ID" + id);
		return MakeCall(accId, callId, "##0911", regURI, secure);
	case PTT_CALL_TYPE_ALL_CALL_MULTI:
		kLog.log(KorvaneLogCategory::PTT, "Initiating All-Call-Multisite-Page using account ID" + id);
		return MakeCall(accId, callId, "##0", regURI, secure);
	case PTT_CALL_TYPE_ZONE_PAGE:
		kLog.log(KorvaneLogCategory::PTT, "Initiating " + pageZone_ + " Zone-Page using account ID" + id);
		return MakeCall(accId, callId, "#" + pageZone_, regURI, secure);
	case PTT_CALL_TYPE_RECORD_ZONE_PAGE:
		kLog.log(KorvaneLogCategory::PTT, "Initiating Record-Zone-Page to Zone " + pageZone_);
		return MakeCall(accId, callId, "*991*" + pageZone_, regURI, secure);
	// No SIP call belongs to this type. The 1 tells the caller so, and *callId is not written.
	case PTT_CALL_TYPE_ANALOG_OUT:
		kLog.log(KorvaneLogCategory::PTT, "Initiating Microphone to analog output");
		return 1;
	// Reached for PTT_CALL_TYPE_NONE and also for PTT_CALL_TYPE_DSP_CONTROLLED, which has no dial
	// string. The active flag is dropped because no call will follow the press.
	default:
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "PTTController::PlaceCall - Invalid call type in configuration");
		pttActive_ = false;
		return 1;
	}
}

// `regURI` goes behind the "@" as it is, so it must be a bare host without a scheme: "#0" at "pbx"
// becomes "sip:#0@pbx", or "sips:#0@pbx" when secure.
int PTTController::MakeCall(int accId, int* callId, const std::string& ext, const std::string& regURI, bool secure)
{
	kLog.log(KorvaneLogCategory::PTT, "Calling " + ext + " at " + regURI);
	std::string uri = std::string(secure ? "sips:" : "sip:") + ext + "@" + regURI;
	kLog.log(KorvaneLogCategory::PTT, "  Dial string: " + uri);
	sua_call_setting setting;
	sua_call_setting_default(&setting);
	// Starts as invalid so that the caller's holder never receives an uninitialised id when the
	// stack refuses the call. The holder itself may be null.
	sua_call_id id = SUA_INVALID_ID;
	sm_status_t status = sua_call_make_call(accId, uri, &setting, nullptr, &id);
	if (callId)
		*callId = id;
	return static_cast<int>(status);
}
