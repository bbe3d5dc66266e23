/*
 * Drives the player movement and its solidity test against small handmade maps and checks
 * positions, speeds and landing results, often to the last bit. CraftedMap writes columns straight
 * into the map's span pool, make_player gives a resting, axis-aligned player, and a test then sets
 * speed, keys or posture before it runs move_player, usually for one tick. The injected clock is a
 * plain argument, so step-up timing can be checked without waiting. Height z grows downward
 * throughout: a smaller z is higher, and a positive vertical speed is a fall.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "game/player.h"
#include "sim/movement.h"
#include "world/map.h"

namespace {

constexpr float TICK = 1.0f / 60.0f;

// A map whose columns are written directly as span headers. Only headers
// decide solidity, so the columns carry no colour words. Each column is a
// list of solid runs (top, bottom), the last one reaching the bottom.
struct CraftedMap {
  // Owned by this struct and released in the destructor, so it must not be used after the
  // CraftedMap goes out of scope.
  Map* m = map_create(false);
  // Next free word of span_pool. It starts at 1, so word 0 never holds a header written here.
  uint32_t next = 1;

  explicit CraftedMap(int floor_top) { fill(0, 0, 511, 511, {{floor_top, 63}}); }
  ~CraftedMap() { map_destroy(m); }

  // Appends one header word per run and returns the index of the first. A run's bottom is stored
  // only through the next header, as the start of the air above that one; the last run's bottom is
  // not stored at all. Runs must be ordered from the sky down.
  uint32_t write_column(std::initializer_list<std::pair<int, int>> runs) {
    uint32_t first = next;
    int prev_bottom = -1;
    size_t i = 0;
    for (auto [top, bottom] : runs) {
      bool last = ++i == runs.size();
      uint32_t air = prev_bottom < 0 ? 0 : static_cast<uint32_t>(prev_bottom + 1);
      // The low byte is 1 when another header follows in the next word and 0 for the last. For
      // {10,19},{30,63} the fields are 1, 10, 9, 0 and then 0, 30, 29, 20: air from 20 up to the
      // second top at 30. The mask turns the -1 of a top at 0 into 255.
      m->span_pool[next++] = (last ? 0u : 1u) | static_cast<uint32_t>(top) << 8 |
                             static_cast<uint32_t>((top - 1) & 0xFF) << 16 | air << 24;
      prev_bottom = bottom;
    }
    return first;
  }

  void fill(int x0, int y0, int x1, int y1, std::initializer_list<std::pair<int, int>> runs) {
    // The words are written once and shared by the whole rectangle. A later fill repoints its
    // columns to new words and leaves the old ones alone, so columns outside it keep their shape.
    uint32_t w = write_column(runs);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) m->column_table[column_index(x, y)] = w;
  }
};

// Standing on a floor whose top is z = 40: the box bottom (z + 2.25) rests in voxel 39.
constexpr float STAND_Z = 37.7f;
// Start height for crouched players, 0.9 further down than STAND_Z.
constexpr float CROUCH_Z = 38.6f;

Player make_player(float x, float y, float z) {
  Player p{};
  p.position = p.eye = Vec3{x, y, z};
  p.forward = Vec3{1.0f, 0.0f, 0.0f};
  p.side = Vec3{0.0f, 1.0f, 0.0f};
  p.up = Vec3{0.0f, 0.0f, 1.0f};
  p.alive = p.connected = 1;
  // Long before the clock value of 10 the tests pass, so no step-up is in progress; a value still
  // at -100 afterwards also proves that no climb happened.
  p.step_up_time = -100.0f;
  return p;
}

TEST(MovementClip, BordersSkyAndBottomLayer) {
  CraftedMap map(0);  // solid from the very top
  map.fill(5, 5, 5, 5, {{63, 63}});
  map.fill(6, 6, 6, 6, {{10, 19}, {30, 63}});
  struct Case {
    float x, y, z;
    bool solid;
  } cases[] = {
      {-0.01f, 10.0f, 30.0f, true},  {512.0f, 10.0f, 30.0f, true},
      {10.0f, -0.01f, 30.0f, true},  {10.0f, 512.0f, 30.0f, true},
      {10.0f, 10.0f, -0.5f, false},  // the sky above a column that is solid from 0
      {10.0f, 10.0f, 0.0f, true},    {5.5f, 5.5f, 63.5f, false},  // 63 is tested as 62
      {5.5f, 5.5f, 64.0f, true},     {5.5f, 5.5f, 1e30f, true},
      {6.5f, 6.5f, 9.9f, false},     {6.5f, 6.5f, 15.0f, true},
      {6.5f, 6.5f, 25.0f, false},    {6.5f, 6.5f, 30.0f, true},
      {NAN, 10.0f, 30.0f, true},     {10.0f, 10.0f, NAN, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clip_is_solid(*map.m, c.x, c.y, c.z), c.solid) << c.x << " " << c.y << " " << c.z;
}

TEST(MovementWalls, MapSidesStopTheBox) {
  CraftedMap map(40);
  struct Case {
    float x, y, vx, vy;
  } cases[] = {
      {0.5f, 100.0f, -1.0f, 0.0f},
      {511.5f, 100.0f, 1.0f, 0.0f},
      {100.0f, 0.5f, 0.0f, -1.0f},
      {100.0f, 511.5f, 0.0f, 1.0f},
  };
  // One tick would move the centre by 1 / (4/60 + 1) * 32/60 = 0.5, exactly onto the border at 0
  // or 512, so the box would stick out of the map.
  for (const Case& c : cases) {
    Player p = make_player(c.x, c.y, STAND_Z);
    p.velocity = Vec3{c.vx, c.vy, 0.0f};
    move_player(*map.m, p, TICK, 10.0f);
    EXPECT_EQ(p.position.x, c.x);
    EXPECT_EQ(p.position.y, c.y);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
  }
}

TEST(MovementVertical, JumpIntoOpenSky) {
  CraftedMap map(0);
  Player p = make_player(100.5f, 100.5f, 0.1f);
  p.airborne = 1;
  p.input_jump = 1;
  // The jump acts although airborne is already set, and 0 means that no landing took place.
  EXPECT_EQ(move_player(*map.m, p, TICK, 10.0f), 0);
  EXPECT_EQ(p.input_jump, 0);
  EXPECT_LT(p.position.z, 0.0f);
  EXPECT_EQ(p.airborne, 1);
  EXPECT_LT(p.velocity.z, 0.0f);
}

TEST(MovementVertical, SinksIntoBottomLayerAndWades) {
  CraftedMap map(63);
  Player p = make_player(200.5f, 200.5f, 50.0f);
  p.airborne = 1;
  int ticks = 0;
  // The cap of 600 ticks, ten seconds, makes a player who never lands fail the checks below
  // instead of hanging the test.
  while (p.airborne && ticks < 600) {
    move_player(*map.m, p, TICK, 10.0f);
    ++ticks;
  }
  EXPECT_EQ(p.airborne, 0);
  EXPECT_EQ(p.wading, 1);
  EXPECT_GT(p.position.z, 61.0f);
  // Gravity then lets it creep down until the box bottom sits just above 64.
  for (int i = 0; i < 300; ++i) move_player(*map.m, p, TICK, 10.0f);
  EXPECT_EQ(p.airborne, 0);
  EXPECT_EQ(p.wading, 1);
  EXPECT_GT(p.position.z, 61.7f);
  EXPECT_LT(p.position.z, 61.75f);
}

// The vertical speed initial_vz that gravity and drag turn into exactly v.
float speed_before_gravity(float v, float ft) {
  // Inverts (vz + ft) / (ft + 1): for v = 0.24 and a 1/60 tick this gives about 0.22733. Rounding
  // can miss v by a bit or so, and the landing cases sit right on their thresholds, so the loop
  // moves to neighbouring floats until the result is exact.
  float vz = v * (ft + 1.0f) - ft;
  for (int i = 0; i < 64; ++i) {
    float got = (vz + ft) / (ft + 1.0f);
    if (got == v) return vz;
    vz = std::nextafter(vz, got < v ? 1.0f : -1.0f);
  }
  ADD_FAILURE() << "no speed gives " << v;
  return vz;
}

TEST(MovementLanding, ThresholdsForHalvingAndDamage) {
  CraftedMap map(40);
  // Both thresholds are exclusive: 0.24 lands softly with 0, and 0.58 is a hard landing without
  // damage, -1. The damages fit (v - 0.58)² * 4096 cut to a whole number: 0.22² gives 198 and
  // 0.42² gives 722.
  struct Case {
    float v;
    int result;
    bool halved;
  } cases[] = {
      {0.2f, 0, false},     {0.24f, 0, false},  {0.2401f, -1, true},
      {0.58f, -1, true},    {0.8f, 198, true},  {1.0f, 722, true},
  };
  for (const Case& c : cases) {
    Player p = make_player(100.5f, 100.5f, STAND_Z);
    p.airborne = 1;
    p.velocity = Vec3{0.1f, 0.0f, speed_before_gravity(c.v, TICK)};
    // Even the slowest case falls 0.2 * 32/60 = 0.107 and takes the box bottom from 39.95 past 40,
    // so a single tick is enough to land.
    int result = move_player(*map.m, p, TICK, 10.0f);
    EXPECT_EQ(result, c.result) << c.v;
    EXPECT_EQ(p.velocity.z, 0.0f) << c.v;
    EXPECT_EQ(p.airborne, 0) << c.v;
    // The player starts the tick airborne, so the weaker air friction applies even though it ends
    // on the ground.
    float unhalved = 0.1f / (TICK + 1.0f);
    EXPECT_EQ(p.velocity.x, c.halved ? unhalved * 0.5f : unhalved) << c.v;
  }
}

// One voxel step at x >= 20 (and, for the corner case, at y >= 20) on floor 40.
TEST(MovementStepUp, WhoClimbsOneVoxel) {
  struct Case {
    const char* name;
    bool crouched;
    float forward_z;
    int wall_top;  // the step's top z
    bool climbs;
  } cases[] = {
      {"standing", false, 0.0f, 39, true},
      {"looking slightly down", false, 0.49f, 39, true},
      {"looking down", false, 0.5f, 39, false},
      {"crouched", true, 0.0f, 39, false},
      {"two voxels high", false, 0.0f, 38, false},
  };
  for (const Case& c : cases) {
    CraftedMap map(40);
    map.fill(20, 0, 511, 511, {{c.wall_top, 63}});
    float z = c.crouched ? CROUCH_Z : STAND_Z;
    Player p = make_player(19.5f, 100.5f, z);
    p.crouching = c.crouched;
    p.forward.z = c.forward_z;
    p.velocity = Vec3{0.1f, 0.0f, 0.0f};
    move_player(*map.m, p, TICK, 10.0f);
    if (c.climbs) {
      EXPECT_GT(p.position.x, 19.5f) << c.name;
      EXPECT_FLOAT_EQ(p.position.z, z - 1.0f) << c.name;
      EXPECT_EQ(p.step_up_time, 10.0f) << c.name;
      // The body rises a whole voxel at once while the eye stays at its old height, so the view
      // does not jump.
      EXPECT_FLOAT_EQ(p.eye.z, p.position.z + 1.0f) << c.name;
      EXPECT_GT(p.velocity.x, 0.0f) << c.name;
    } else {
      EXPECT_EQ(p.position.x, 19.5f) << c.name;
      EXPECT_EQ(p.velocity.x, 0.0f) << c.name;
      EXPECT_EQ(p.step_up_time, -100.0f) << c.name;
    }
  }
}

TEST(MovementStepUp, XClimbSuppressesYClimbAndKeepsYSpeed) {
  CraftedMap map(40);
  map.fill(20, 0, 511, 511, {{39, 63}});
  // Together the fills leave floor 40 only where x and y are both below 20, so the player faces a
  // one-voxel step on both axes.
  map.fill(0, 20, 511, 511, {{39, 63}});
  Player p = make_player(19.5f, 19.5f, STAND_Z);
  p.velocity = Vec3{0.1f, 0.1f, 0.0f};
  move_player(*map.m, p, TICK, 10.0f);
  float after_friction = 0.1f / (TICK * 4.0f + 1.0f);
  EXPECT_GT(p.position.x, 19.5f);
  EXPECT_EQ(p.position.y, 19.5f);
  EXPECT_FLOAT_EQ(p.position.z, STAND_Z - 1.0f);
  EXPECT_EQ(p.velocity.x, after_friction * 0.5f);
  EXPECT_EQ(p.velocity.y, after_friction * 0.5f);  // blocked, yet kept (and halved)
}

TEST(MovementStepUp, EyeRisesOverAQuarterSecond) {
  Player p = make_player(1.0f, 1.0f, 1.0f);
  p.step_up_time = 10.0f;
  // The offset is 1 minus four times the seconds since the step, so 0.125 s leaves 0.5, and it
  // stays at 0 once the quarter second is over.
  struct Case {
    float clock, eye_offset;
  } cases[] = {{10.0f, 1.0f}, {10.125f, 0.5f}, {10.25f, 0.0f}, {11.0f, 0.0f}};
  for (const Case& c : cases) {
    set_player_position(p, Vec3{3.0f, 4.0f, 30.0f}, c.clock);
    EXPECT_EQ(p.position.z, 30.0f);
    EXPECT_EQ(p.eye.x, 3.0f);
    EXPECT_EQ(p.eye.y, 4.0f);
    EXPECT_FLOAT_EQ(p.eye.z, 30.0f + c.eye_offset) << c.clock;
  }
}

TEST(MovementInput, OpposingKeysAndDiagonalFactor) {
  CraftedMap map(40);
  // Forward wins over back and left over right; opposing keys do not cancel. The diagonal factor
  // applies only when a key from each pair is down.
  struct Case {
    const char* name;
    int fwd, back, left, right;
    float sign_x, sign_y;  // expected direction of the push, 0 = none
    bool diagonal;
  } cases[] = {
      {"forward", 1, 0, 0, 0, 1, 0, false},
      {"back", 0, 1, 0, 0, -1, 0, false},
      {"forward and back", 1, 1, 0, 0, 1, 0, false},
      {"left and right", 0, 0, 1, 1, 0, -1, false},
      {"right", 0, 0, 0, 1, 0, 1, false},
      {"back and left and right", 0, 1, 1, 1, -1, -1, true},
      {"forward and right", 1, 0, 0, 1, 1, 1, true},
  };
  // The push is added before friction divides the speed, giving 0.015625. The checks compare
  // exactly, so regrouping these expressions could break them by one bit.
  const float push = TICK / (TICK * 4.0f + 1.0f);
  const float diagonal = TICK * 0.70710677f / (TICK * 4.0f + 1.0f);
  for (const Case& c : cases) {
    Player p = make_player(100.5f, 100.5f, STAND_Z);
    p.input_forward = c.fwd;
    p.input_back = c.back;
    p.input_left = c.left;
    p.input_right = c.right;
    move_player(*map.m, p, TICK, 10.0f);
    float amount = c.diagonal ? diagonal : push;
    EXPECT_EQ(p.velocity.x, c.sign_x * amount) << c.name;
    EXPECT_EQ(p.velocity.y, c.sign_y * amount) << c.name;
  }
}

TEST(MovementInput, PostureScalesGroundPush) {
  CraftedMap map(40);
  // The factors do not multiply: airborne takes precedence over crouching, and crouching over
  // sneaking, as the rows with several flags set show.
  struct Case {
    int airborne, crouching, sneak;
    float factor;
  } cases[] = {{0, 0, 0, 1.0f}, {1, 1, 1, 0.1f}, {0, 1, 1, 0.3f}, {0, 0, 1, 0.5f}};
  for (const Case& c : cases) {
    Player p = make_player(100.5f, 100.5f, c.crouching ? CROUCH_Z : STAND_Z);
    p.airborne = c.airborne;
    p.crouching = c.crouching;
    p.input_sneak = c.sneak;
    p.input_forward = 1;
    move_player(*map.m, p, TICK, 10.0f);
    float friction = c.airborne ? TICK + 1.0f : TICK * 4.0f + 1.0f;
    EXPECT_EQ(p.velocity.x, TICK * c.factor / friction) << c.factor;
  }
}

TEST(MovementLateTick, MovesFurtherWithoutSubSteps) {
  CraftedMap map(40);
  map.fill(12, 0, 12, 511, {{10, 63}});  // a thin high wall
  // Only the end position matters for the wall. A normal tick moves 0.5 to x = 11, short of it; a
  // one-second tick moves 1/5 * 32 = 6.4 to 16.9, beyond 13.45, where the whole box has cleared
  // the wall's far face at 13.
  struct Case {
    float ft;
    bool past_wall;
  } cases[] = {{TICK, false}, {1.0f, true}};
  for (const Case& c : cases) {
    Player p = make_player(10.5f, 100.5f, STAND_Z);
    p.velocity = Vec3{1.0f, 0.0f, 0.0f};
    move_player(*map.m, p, c.ft, 10.0f);
    float expected = 10.5f + 1.0f / (c.ft * 4.0f + 1.0f) * (c.ft * 32.0f);
    EXPECT_EQ(p.position.x, expected) << c.ft;
    EXPECT_EQ(p.position.x > 13.45f, c.past_wall) << c.ft;
  }
}

}  // namespace
