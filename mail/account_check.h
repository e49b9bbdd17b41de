// One account's check from the name lookup to the last header: RunCheckJob
// (mail/check_job.h) over Winsock.
#pragma once

#include "mail/check_job.h"
