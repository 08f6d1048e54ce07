#pragma once
// NOTIFY commands of the paging server to the station bridge, as the
// message module lets them through (method, sender and repeats checked
// there). The request gets its one answer (200) at once and the command is
// carried out after; only a check-sync answers itself, once it knows
// whether it can go on.
#include <string>
#include <string_view>
#include <vector>

class ModuleHandler;
class SipRxData;

class HBXNotify {
public:
	class Host {
	public:
		virtual ~Host() = default;
		virtual void Respond(SipRxData* rdata, int code) = 0;
		// Below 1: no station has the extension.
		virtual int PortFromExtension(const std::string& extension) = 0;
		virtual void Reboot(SipRxData* rdata) = 0;
		// Gives the request its answer.
		virtual void CheckSync(SipRxData* rdata) = 0;
		virtual void StartAudioDistribution(std::string_view msg, unsigned port) = 0;
		virtual void StopAudioDistribution(std::string_view msg, unsigned port) = 0;
		virtual void DisableAudio() = 0;
		virtual void EnableAudio() = 0;
		virtual bool IntercomCall(std::string_view msg) = 0;
		// The station whose call-request indicator is to change.
		virtual void SetCallRequestIndicator(unsigned port, bool on) = 0;
		virtual void MutePages(unsigned port, bool mute) = 0;
	};

	HBXNotify(Host& host, ModuleHandler& module);

	// Answers the NOTIFY; true.
	bool OnRxMsgHandler(SipRxData* rdata);

	// Sorted, without repeats.
	static void MuteList(std::vector<unsigned>& list, unsigned port, bool mute);

private:
	int port(const std::string& extension, const char* what);

	Host& host_;
	ModuleHandler& module_;
};
