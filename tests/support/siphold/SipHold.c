/* Holds the SIP thread inside its work, for tests of a unit whose SIP
 * thread is stuck: preloaded into the appliance, it stands in for the SIP
 * library's sip_auth_reset(), which a REGISTER that starts a fresh
 * authentication calls on the SIP thread (the first registration, the
 * un-REGISTER on the way out). While the file that KORVANE_SIP_HOLD names
 * exists, a call writes "<that file>.held" and never returns; otherwise it
 * is the library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

struct sip_auth;

void sip_auth_reset(struct sip_auth *auth)
{
	const char *hold = getenv("KORVANE_SIP_HOLD");
	if (hold && access(hold, F_OK) == 0) {
		char mark[4096];
		snprintf(mark, sizeof mark, "%s.held", hold);
		int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd >= 0)
			close(fd);
		for (;;)
			pause();
	}
	void (*real)(struct sip_auth *) = (void (*)(struct sip_auth *))dlsym(RTLD_NEXT, "sip_auth_reset");
	if (real)
		real(auth);
}
