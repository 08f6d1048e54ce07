#pragma once
// A received SIP message as request modules and call callbacks see it.
// Valid only during the callback that hands it over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sip_msg;

class SipRxData {
public:
	// Wraps a message decoded by the stack. `fromRegistrar`: the source
	// address is that of a registrar host of a configured account.
	SipRxData(const sip_msg* msg, bool fromRegistrar);

	bool isRequest() const { return request_; }
	const std::string& method() const { return method_; }       // "NOTIFY"; "" for a response
	const std::string& requestUri() const { return requestUri_; }
	int statusCode() const { return status_; }                   // 0 for a request
	uint32_t cseq() const { return cseq_; }
	const std::string& cseqMethod() const { return cseqMethod_; }
	const std::string& callId() const { return callId_; }

	// First header of that name (case-insensitive; compact forms such as
	// "f" for From are matched too), its value without the name.
	std::optional<std::string> header(std::string_view name) const;
	std::vector<std::string> headers(std::string_view name) const;

	const std::string& body() const { return body_; }
	// The whole message as received (start line, headers, body).
	const std::string& rawText() const { return raw_; }

	const std::string& sourceIp() const { return srcIp_; }
	uint16_t sourcePort() const { return srcPort_; }
	const std::string& transport() const { return transport_; }  // "UDP", "TLS"...
	bool fromRegistrar() const { return fromRegistrar_; }

	// One-line description: "Request msg NOTIFY/cseq=12 (rdata0x...)" or
	// "Response msg 200/INVITE/cseq=1 (rdata0x...)".
	std::string info() const;

	// The stack's message, for the layer itself.
	const sip_msg* msg() const { return msg_; }

private:
	const sip_msg* msg_;
	bool request_ = false;
	std::string method_, requestUri_, cseqMethod_, callId_, body_, raw_, srcIp_, transport_;
	int status_ = 0;
	uint32_t cseq_ = 0;
	uint16_t srcPort_ = 0;
	bool fromRegistrar_ = false;
	struct Header {
		std::string name, value;
	};
	std::vector<Header> headers_;
};

// The description of SipRxData::info().
std::string sm_rx_data_get_info(const SipRxData* rdata);
