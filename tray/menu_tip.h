// The help tip beside the open left menu.
#pragma once

// Takes the tip window's size as the resource made it and forgets the last
// placement; once the window exists, at start-up.
void MeasureTip(void);
// The tip window's height as measured: the least it shows.
int TipWindowHeight(void);
// Shows the tip for the highlighted item; 0 when it has nothing to show.
int ShowTip(unsigned command);
