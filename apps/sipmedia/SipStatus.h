#pragma once
// Status codes of the SIP and media layer. 0 is success; the layer's own
// codes start at 70000 so that the values the program logs and compares
// (70003, 70004, 70011...) keep their meaning. System errors are reported
// as 120000 + errno, SIP final responses as 170000 + status code.
#include <cstdint>

typedef int sm_status_t;

enum : sm_status_t {
	SM_SUCCESS = 0,
	SM_ERRNO_START = 70000,
	SM_EUNKNOWN = 70001,
	SM_EPENDING = 70002,
	SM_ETOOMANYCONN = 70003,
	SM_EINVAL = 70004,
	SM_ENAMETOOLONG = 70005,
	SM_ENOTFOUND = 70006,
	SM_ENOMEM = 70007,
	SM_EBUG = 70008,
	SM_ETIMEDOUT = 70009,
	SM_ETOOMANY = 70010,
	SM_EBUSY = 70011,
	SM_ENOTSUP = 70012,
	SM_EINVALIDOP = 70013,
	SM_ECANCELLED = 70014,
	SM_EEXISTS = 70015,
	SM_EEOF = 70016,
	SM_ETOOBIG = 70017,
	SM_ERESOLVE = 70018,
	SM_ETOOSMALL = 70019,
	SM_EIGNORED = 70020,
	SM_EGONE = 70023,
	SM_ERRNO_START_SYS = 120000,
	SM_SIP_STATUS_START = 170000,
};

// errno -> status (0 stays 0).
[[nodiscard]] inline sm_status_t sm_status_from_errno(int err)
{
	return err ? SM_ERRNO_START_SYS + err : SM_SUCCESS;
}

// Human-readable text of a status ("Invalid argument", "Busy"...).
const char* sm_strerror(sm_status_t status);
