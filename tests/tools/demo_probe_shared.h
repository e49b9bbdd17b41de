// What demo_probe and its hook in the program share.
#pragma once

#define DEMO_PROBE_MESSAGE "QuorvelDemoProbeMeasureMenu"
#define DEMO_PROBE_MAPPING "QuorvelDemoProbeMenuItems"

enum { DEMO_PROBE_MAX_ITEMS = 128 };

struct DemoProbeItem {
    UINT id;
    RECT rect;          // screen coordinates
    WCHAR text[96];
};

struct DemoProbeItems {
    int count;
    DemoProbeItem item[DEMO_PROBE_MAX_ITEMS];
};
