#pragma once
// How a strip's changed loudspeaker preset name is taken by its model. The
// handlers tell 0, 1 and any other value apart; a strip passes 2 after it
// saved a preset under a name.
typedef int ePresetOverwiteMode;
