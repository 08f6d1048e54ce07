/*
 * Turns a status code into text by trying the named codes first, then the SIP range, then the
 * system error range.
 */
#include "SipStatus.h"

#include "media/MediaPort.h"

#include <cstring>

const char* sm_strerror(sm_status_t status)
{
	switch (status) {
	case SM_SUCCESS: return "Success";
	case SM_EUNKNOWN: return "Unknown Error";
	case SM_EPENDING: return "Pending operation";
	case SM_ETOOMANYCONN: return "Too many connecting sockets";
	case SM_EINVAL: return "Invalid argument";
	case SM_ENAMETOOLONG: return "Name too long";
	case SM_ENOTFOUND: return "Not found";
	case SM_ENOMEM: return "Not enough memory";
	case SM_EBUG: return "BUG DETECTED!";
	case SM_ETIMEDOUT: return "Operation timed out";
	case SM_ETOOMANY: return "Too many objects of the specified type";
	case SM_EBUSY: return "Object is busy";
	case SM_ENOTSUP: return "Option/operation is not supported";
	case SM_EINVALIDOP: return "Invalid operation";
	case SM_ECANCELLED: return "Operation cancelled";
	case SM_EEXISTS: return "Object already exists";
	case SM_EEOF: return "End of file";
	case SM_ETOOBIG: return "Size is too big";
	case SM_ERESOLVE: return "gethostbyname() has returned error";
	case SM_ETOOSMALL: return "Size is too short";
	case SM_EIGNORED: return "Ignored";
	case SM_EGONE: return "Object no longer exists";
	case SM_MEDIA_EAUD_INVDEV: return "No sound device of that index";
	case SM_MEDIA_EAUD_SYSERR: return "The sound device cannot be opened";
	default: break;
	}
	// Covers 170000 to 170699 with one fixed text, so 170486 does not show its 486.
	if (status >= SM_SIP_STATUS_START && status < SM_SIP_STATUS_START + 700)
		return "SIP final response";
	// 120002 becomes strerror(2). The bound is strict, so 120000 itself falls through to "Unknown
	// error". The pointer from strerror() may be overwritten by a later call, so callers should
	// copy the text if they keep it.
	if (status > SM_ERRNO_START_SYS && status < SM_SIP_STATUS_START)
		return strerror(status - SM_ERRNO_START_SYS);
	return "Unknown error";
}
