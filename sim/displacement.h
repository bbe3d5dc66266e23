// The one time scale of everything that moves: velocities are kept per 1/32
// of a second, so a step of frame_time seconds moves a body by
// velocity * frame_time * DISPLACEMENT_SCALE. Players and grenades share it,
// as the clients' own prediction does.
#pragma once

constexpr float DISPLACEMENT_SCALE = 32.0f;
