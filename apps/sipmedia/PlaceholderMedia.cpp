/*
 * Holds a UDP port for a call without sending or reading a packet. The factory takes the port
 * range from the configuration and bind() looks for a free port in it; the object then owns the
 * socket until its destructor closes it, while start() and stop() only record state.
 */
#include "PlaceholderMedia.h"

#include "SipUserAgent.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
std::atomic<unsigned> g_nextOffset{0};
}

std::unique_ptr<PlaceholderMedia> PlaceholderMedia::bind(const std::string& ip, uint16_t portMin, uint16_t portMax)
{
	struct sockaddr_in sin {};
	sin.sin_family = AF_INET;
	if (inet_pton(AF_INET, ip.c_str(), &sin.sin_addr) != 1 || portMin > portMax)
		return nullptr;
	// An odd minimum moves up to the next even port and steps of two keep it even: 4001 to 4999
	// gives first 4002 and span 499, ending at 4998.
	unsigned first = portMin + (portMin & 1u);
	unsigned span = (unsigned(portMax) - first) / 2 + 1;
	// Start where the last call stopped, so a port just freed is not reused at once.
	unsigned offset = g_nextOffset.fetch_add(1);
	for (unsigned i = 0; i < span; i++) {
		unsigned port = first + 2 * ((offset + i) % span);
		int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		// Without a socket no other port would fare better, so the search ends; a failed bind only
		// moves on to the next.
		if (fd < 0)
			return nullptr;
		sin.sin_port = htons(uint16_t(port));
		if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) == 0)
			return std::unique_ptr<PlaceholderMedia>(new PlaceholderMedia(fd, uint16_t(port)));
		close(fd);
	}
	return nullptr;
}

PlaceholderMedia::~PlaceholderMedia()
{
	close(fd_);
}

sm_status_t PlaceholderMedia::start(const CallMediaParams& params)
{
	params_ = params;
	running_ = true;
	return SM_SUCCESS;
}

void PlaceholderMedia::stop()
{
	running_ = false;
}

std::unique_ptr<CallMedia> PlaceholderMediaFactory::create(sua_call_id, const std::string& localIp, CallMediaEvents&)
{
	const sua_media_config* cfg = sua_get_media_config();
	uint16_t lo = cfg ? cfg->rtp_port_min : 4000, hi = cfg ? cfg->rtp_port_max : 4999;
	return PlaceholderMedia::bind(localIp, lo, hi);
}
