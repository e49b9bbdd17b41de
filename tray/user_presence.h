// What Windows says of the user now, for the alerts that should not
// interrupt a presentation, a full-screen program or quiet time.
#pragma once

enum UserAvailability {
    USER_AVAILABLE = 0,
    USER_BUSY = 1,    // a presentation, a full-screen program, quiet time, busy
    USER_AWAY = 2     // the screen saver runs, the session is locked or not shown
};

UserAvailability QueryUserPresence(void);
