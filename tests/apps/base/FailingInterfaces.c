/* Preloaded into the program: the interface list cannot be read, as when
 * the process has run out of descriptors. */
#include <errno.h>
#include <ifaddrs.h>

int getifaddrs(struct ifaddrs** list)
{
	(void)list;
	errno = EMFILE;
	return -1;
}
