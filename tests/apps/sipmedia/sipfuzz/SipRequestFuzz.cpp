// Input: one SIP message as a datagram would carry it. It goes the way a
// received request goes through the layer: the stack's decoder, the
// request checks, the INVITE checks, the view request modules get, and an
// SDP offer's answer. What the checks let through must hold what they
// promise.
#include "ReInclude.h"
#include "SdpNegotiator.h"
#include "SipRequestCheck.h"
#include "SipRxData.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::vector<SdpCodec> codecs = sdpDefaultCodecs();
	struct mbuf* mb = mbuf_alloc(size + 1);
	if (!mb)
		return 0;
	(void)mbuf_write_mem(mb, data, size);
	mb->pos = 0;
	struct sip_msg* msg = nullptr;
	int err = sip_msg_decode(&msg, mb);
	mem_deref(mb);
	if (err || !msg->req) {
		mem_deref(msg);
		return 0;
	}
	SipRequestVerdict v = sipCheckRequest(msg);
	if (v.ok()) {
		if (v.code != 0 || sip_msg_hdr_count(msg, SIP_HDR_CALL_ID) != 1 || sip_msg_hdr_count(msg, SIP_HDR_CSEQ) != 1 ||
		    pl_cmp(&msg->cseq.met, &msg->met) != 0)
			abort();
		bool invite = !pl_strcmp(&msg->met, "INVITE");
		if (invite && !pl_isset(&msg->to.tag)) {
			SipRequestVerdict iv = sipCheckNewInvite(msg);
			if (!iv.ok() && (iv.code != 400 || iv.reason.empty()))
				abort();
		}
		SipRxData rdata(msg, false);
		if (rdata.method().empty() || rdata.callId().empty() || rdata.cseqMethod() != rdata.method())
			abort();
		(void)rdata.info();
		(void)rdata.header("Event");
		(void)rdata.headers("Via");
		if (invite && !rdata.body().empty()) {
			SdpAudio offer;
			std::string why, answer;
			if (sdpParse(rdata.body(), &offer, &why)) {
				SdpLocal local;
				local.ip = "192.0.2.1";
				local.port = 4000;
				(void)sdpAnswerOffer(offer, local, codecs, &answer);
			}
		}
	} else {
		if (v.code < 400 || v.code > 499 || v.reason.empty())
			abort();
		// What goes back into our answer is whole header lines of
		// printable text: nothing of the request can add a line.
		for (size_t i = 0; i < v.hdrs.size(); i++) {
			unsigned char c = static_cast<unsigned char>(v.hdrs[i]);
			bool lineEnd = c == '\r' && i + 1 < v.hdrs.size() && v.hdrs[i + 1] == '\n';
			if (lineEnd)
				i++;
			else if (c < 0x20 || c == 0x7f)
				abort();
		}
		if (!v.hdrs.empty() && v.hdrs.compare(v.hdrs.size() - 2, 2, "\r\n") != 0)
			abort();
	}
	mem_deref(msg);
	return 0;
}
