// The help tip beside the open left menu.
#pragma once

// Shows the tip for the highlighted item; 0 when it has nothing to show.
int ShowTip(unsigned command);
