#pragma once
// Push-to-talk settings of a personality and the page call that a button
// press places. The dial strings are the paging server's protocol.
#include <string>

enum ePTTCallType {
	PTT_CALL_TYPE_EMERGENCY_ALL_CALL = 0,
	PTT_CALL_TYPE_ALL_CALL = 1,
	PTT_CALL_TYPE_ZONE_PAGE = 2,
	PTT_CALL_TYPE_RECORD_ZONE_PAGE = 3,
	PTT_CALL_TYPE_ANALOG_OUT = 4,
	PTT_CALL_TYPE_DSP_CONTROLLED = 5,
	PTT_CALL_TYPE_EMERGENCY_ALL_CALL_MULTI = 6,
	PTT_CALL_TYPE_ALL_CALL_MULTI = 7,
	PTT_CALL_TYPE_MAX = 8,
	PTT_CALL_TYPE_NONE = 8,
};
using PTTCallType = ePTTCallType;

enum ePTTSourceToOut {
	PTT_SRC_TO_OUT_NETWORK = 0,
	PTT_SRC_TO_OUT_ANALOG = 1,
	PTT_SRC_TO_OUT_MAX = 2,
	PTT_SRC_TO_OUT_NONE = 2,
};
using PTTSourceToOut = ePTTSourceToOut;

enum ePTTOutput {
	PTT_OUTPUT_SPEAKER = 0,
	PTT_OUTPUT_LINE = 1,
	PTT_OUTPUT_BOTH = 2,
	PTT_OUTPUT_MAX = 3,
	PTT_OUTPUT_NONE = 3,
};
using PTTOutput = ePTTOutput;

class PTTController {
public:
	PTTController() = default;

	// False when push-to-talk must be off as configured.
	bool ReadConfigurationItems(bool standalone);
	// Places the page call of the configured type; the stack's status, or
	// 1 when no call is placed.
	int PlaceCall(int accId, int* callId, const std::string& regURI, bool secure);
	int MakeCall(int accId, int* callId, const std::string& ext, const std::string& regURI, bool secure);

	void SetActive(bool active) { pttActive_ = active; }
	bool IsActive() const { return pttActive_; }
	PTTCallType GetCallType() const { return callType_; }
	PTTSourceToOut GetPTTSourceToOut() const { return pttSourceToOut_; }
	PTTOutput GetPTTOutput() const { return pttOutput_; }
	std::string GetPTTExtension() const { return pttExtension_; }
	std::string GetPageZone() const { return pageZone_; }

private:
	PTTCallType callType_ = PTT_CALL_TYPE_NONE;
	PTTSourceToOut pttSourceToOut_ = PTT_SRC_TO_OUT_NONE;
	PTTOutput pttOutput_ = PTT_OUTPUT_LINE;
	std::string pageZone_ = "0";
	std::string pttExtension_ = "UNKNOWN";
	[[maybe_unused]] double pttMicGain_ = 0;
	bool pttActive_ = false;
};
