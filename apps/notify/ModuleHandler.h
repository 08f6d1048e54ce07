#pragma once
// The server's NOTIFY command vocabulary: classification of a request by
// its Event header, the argument parsers and the generic actions a
// personality's NOTIFY handler runs. Only the value of the first Event
// header counts, and its event package is matched as a whole token: a
// command in the body or in a later header is no command. Every parser is
// bounded by the text it is given, so a short or malformed message reads
// as carrying no such field.
//
// Outside text never reaches a shell: tools get it as one argv element.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SipLayer.h"

class ModuleHandler {
public:
	enum sip_event_type {
		SIP_EVENT_REBOOT = 0,
		SIP_EVENT_CHECK_SYNC = 1,
		SIP_EVENT_START_OPUS_STREAM = 2,
		SIP_EVENT_START_G722_STREAM = 3,
		SIP_EVENT_STOP_STREAM = 4,
		SIP_EVENT_RESUME_STREAM = 5,
		SIP_EVENT_PAUSE_STREAM = 6,
		SIP_EVENT_START_AUDIO_DISTRIBUTION = 7,
		SIP_EVENT_STOP_AUDIO_DISTRIBUTION = 8,
		SIP_EVENT_DISABLE_AUDIO = 9,
		SIP_EVENT_ENABLE_AUDIO = 10,
		SIP_EVENT_EVENT_TEXT = 11,
		SIP_EVENT_MESSAGE_UPDATE = 12,
		SIP_EVENT_INTERCOM_CALL = 13,
		SIP_EVENT_CHECKIN = 14,
		SIP_EVENT_CHECKIN_STATUS = 15,
		SIP_EVENT_CB_ENABLE = 16,
		SIP_EVENT_CB_DISABLE = 17,
		SIP_EVENT_MUTE = 18,
		SIP_EVENT_UNMUTE = 19,
		SIP_EVENT_MAX = 20,
	};

	ModuleHandler() = default;

	sip_event_type GetEventType(const SipRxData* rdata) const;
	static sip_event_type GetEventType(std::string_view msg);
	// The same without the print.
	static sip_event_type Classify(std::string_view msg);
	static const char* EventTypeName(sip_event_type type);

	static void NotifyResponse(SipRxData* rdata);
	static void ExecuteCommand(const std::vector<std::string>& argv);

	// Tools run on the tool worker, after the answer: a slow tool never
	// holds the SIP thread.
	static void RunToolLater(std::vector<std::string> argv);

	void Reboot(SipRxData* rdata);
	// Keeps a copy of SIP.config, answers, then flushes and starts the
	// update tool on the tool worker. When the copy fails the request is
	// answered kCheckSyncFailedCode, the guard is lowered and no update
	// starts. False on that failure.
	bool CheckSync(SipRxData* rdata);
	// The same without an answer, for a handler that answered already.
	static bool CheckSyncUnanswered();
	static constexpr int kCheckSyncFailedCode = 500;
	// One configuration sync at a time: raised by the check-sync that
	// starts one (false when one is in progress), lowered when it could not
	// start or when the unit takes the new configuration up (its restart).
	static bool BeginCheckSync();
	static void EndCheckSync();
	static bool CheckSyncInProgress();
	static constexpr size_t kMaxSipConfigBytes = 1 << 20;
	// The steps of a configuration sync. The copy replaces SIP.config-orig
	// whole: on any failure (one ERROR line) the old copy stays as it was.
	static bool CopySipConfigAside();
	static void FinishCheckSyncLater();
	static void StartConfigurationUpdate();

	static std::string GetEventArguments(std::string_view msg, std::string_view eventName);
	static std::string GetContentArguments(std::string_view msg);
	static unsigned GetStreamingInputChannel(std::string_view args);
	std::string GetEventTarget(const SipRxData* rdata) const;
	static std::string GetEventTarget(std::string_view msg);

	void StartStationBasedAudioDistribution(std::string_view msg, unsigned port);
	void StopStationBasedAudioDistribution(std::string_view msg, unsigned port);
	void PauseStream(std::string_view msg);

	// The line-input stream commands (the input player sends a line input
	// to the network). A start's one player argument: the event arguments
	// from `eventName` on, ";", then the content's arguments.
	static std::string StreamStartArgument(std::string_view msg, std::string_view eventName);
	// The input player on the tool worker, `argument` as its one argument.
	static void RunInputPlayer(std::string argument);
	// A stop or pause: the Opus pages go on again and the player gets the
	// event arguments from `eventName` on.
	static void StopInputStream(std::string_view msg, std::string_view eventName);
	// False when the request carries no acceptable dial number or
	// extension, or the run loop takes no more.
	bool IntercomCall(std::string_view msg);

	void SetUpdateCRI(bool enable);
	void ClearUpdateCRI() { updateCRI_ = false; }
	bool GetUpdateCRI() const { return updateCRI_; }
	bool GetCRIEnable() const { return CRIEnable_; }

	// A second module record with the message module's callback; the
	// program registers the message module itself instead.
	[[nodiscard]] sm_status_t RegisterModules(SipEndpoint* endpt);

	// Parsers shared with the built-in commands.

	// The first Event header line, name included, without its line end;
	// "" when the headers carry none.
	static std::string_view EventLine(std::string_view msg);
	// That header's value, without surrounding blanks.
	static std::string_view EventValue(std::string_view msg);
	// Whether the event package (the value up to its first ';', '=' or
	// blank) is `token`; `needsParams`: a ';' must follow it.
	static bool EventIs(std::string_view msg, std::string_view token, bool needsParams = false);
	// Between the first ':' and the first '@' of the whole message (the
	// request URI's user part); "" when they are missing or out of order.
	static std::string_view UserPart(std::string_view msg);
	// Leading decimal digits; 0 when none, saturating.
	static unsigned DecimalValue(std::string_view text);
	// A dial string: one or more of [0-9*#].
	static bool IsDialString(std::string_view text);

	struct IntercomRequest {
		std::string dial, extension;
	};
	// False unless both dial number and extension are dial strings.
	static bool ParseIntercomCall(std::string_view msg, IntercomRequest& out);

	struct CheckinRequest {
		enum Kind { None, Start, Stop } kind = None;
		unsigned count = 0;
		std::string station;
	};
	static CheckinRequest ParseCheckin(std::string_view msg);

	// Header texts, in the order the handler keeps them.
	const std::string check_sync_str = "Event: check-sync";
	const std::string check_sync_reboot_str = "Event: check-sync;reboot=true";
	const std::string stream_opus_str = "Event: stream";
	const std::string stream_g722_str = "Event: stream-g722";
	const std::string stop_str = "Event: stop";
	const std::string resume_str = "Event: resume";
	const std::string pause_str = "Event: pause";
	const std::string start_ad_str = "Event: startAudioDist";
	const std::string stop_ad_str = "Event: stopAudioDist";
	const std::string disable_audio_str = "Event: disable";
	const std::string enable_audio_str = "Event: enable";
	const std::string msg_update_str = "Event: msgupdate";
	const std::string event_text_str = "Event: event-text";
	const std::string intercom_call_str = "Event: call";
	const std::string cri_enable_str = "Event: CRI-enable";
	const std::string cri_disable_str = "Event: CRI-disable";
	const std::string checkin_str = "Event: checkin;";
	const std::string checkin_status_str = "Event: checkin-status";
	const std::string mute_str = "Event: mute";
	const std::string unmute_str = "Event: unmute";

private:
	// Read by the personality's run loop, written on the SIP thread.
	std::atomic<bool> CRIEnable_{false};
	std::atomic<bool> updateCRI_{false};
};

// The input player gets its argument text as one element.
inline const std::string kInputPlayTool = "/usr/local/bin/input_play";
inline const std::string kRebootTool = "/usr/local/bin/reboot_now";
inline const std::string kUpdateConfigurationTool = "/usr/local/bin/update_configuration";
