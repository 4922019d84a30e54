// A small hand-written skeleton: one atlas page with three regions, two bones, three slots, a default
// and a "red" skin covering the four attachment kinds, and two animations.
#pragma once

namespace skeleton_fixture {

inline const char* kAtlas = R"(
hero.png
size: 64,32
format: RGBA8888
filter: Nearest,Nearest
repeat: none
body
  rotate: false
  xy: 0, 0
  size: 16, 16
  orig: 16, 16
  offset: 0, 0
  index: -1
arm
  rotate: false
  xy: 16, 0
  size: 16, 8
  orig: 16, 8
  offset: 0, 0
  index: -1
head
  rotate: true
  xy: 32, 16
  size: 16, 8
  orig: 16, 8
  offset: 0, 0
  index: -1
)";

// Body is a 16x16 quad at the root with its slot at alpha 7f; the arm bone sits 10 to the right;
// the hit box spans x -10..10 and y 0..30 upwards from the root; walk has a "footstep" at 0.55 s.
inline const char* kJson = R"({
"skeleton": {"width": 40, "height": 40},
"bones": [
  {"name": "root"},
  {"name": "arm", "parent": "root", "length": 20, "x": 10}
],
"slots": [
  {"name": "body", "bone": "root", "attachment": "body", "color": "ffffff7f"},
  {"name": "arm", "bone": "arm", "attachment": "arm"},
  {"name": "hitbox", "bone": "root", "attachment": "hitbox"},
  {"name": "empty", "bone": "arm"}
],
"skins": {
  "default": {
    "body": {"body": {"x": 0, "y": 0, "width": 16, "height": 16}},
    "arm": {"arm": {"type": "mesh", "vertices": [0,-4, 16,-4, 16,4, 0,4], "uvs": [0,1, 1,1, 1,0, 0,0],
                    "triangles": [0,1,2, 2,3,0], "hull": 4}},
    "hitbox": {"hitbox": {"type": "boundingbox", "vertices": [-10,0, 10,0, 10,30, -10,30]}}
  },
  "red": {
    "arm": {"arm": {"type": "skinnedmesh", "uvs": [0,0, 1,0, 0,1], "triangles": [0,1,2],
                    "vertices": [1, 0, 0,0,1,  2, 0,5,5,0.5, 1,-5,5,0.5,  1, 1, 10,0,1]}},
    "empty": {"head": {"path": "head", "width": 16, "height": 8}}
  }
},
"events": {"footstep": {"int": 1}},
"animations": {
  "walk": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1.5, "angle": 90}]}},
           "events": [{"time": 0.55, "name": "footstep"}]},
  "idle": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 60}, {"time": 0.5, "angle": 60}]}},
           "slots": {"body": {"color": [{"time": 0, "color": "ff0000ff"}]}}}
}
})";

// A two-bone arm (upper, lower, each 10 long) reaching for a free "target" bone at (10, 10); a "spin"
// bone eased from 0 to 90 degrees over a second with the curve (1/3, 0) (2/3, 0), whose x follows
// time exactly, so the eased share at half time is 0.125; a square mesh pushed by a deform key; an
// event key at 0.5 s; and one part of each kind the reader does not know.
inline const char* kRig = R"({
"bones": [
  {"name": "root"},
  {"name": "upper", "parent": "root", "length": 10},
  {"name": "lower", "parent": "upper", "x": 10, "length": 10},
  {"name": "target", "parent": "root", "x": 10, "y": 10},
  {"name": "spin", "parent": "root", "length": 5}
],
"ik": [{"name": "reach", "bones": ["upper", "lower"], "target": "target"}],
"events": {"footstep": {"int": 3, "string": "soft"}},
"slots": [
  {"name": "glow", "bone": "root", "attachment": "glow", "blend": "additive"},
  {"name": "cloth", "bone": "root", "attachment": "square"},
  {"name": "plain", "bone": "root", "additive": false}
],
"skins": {"default": {
  "glow": {"glow": {"path": "body", "width": 16, "height": 16}},
  "cloth": {"square": {"type": "mesh", "path": "body", "vertices": [0,0, 10,0, 10,10, 0,10],
                       "uvs": [0,0, 1,0, 1,1, 0,1], "triangles": [0,1,2, 2,3,0]},
            "clip": {"type": "clipping", "end": "glow", "vertices": [0,0, 1,0, 1,1]}}
}},
"animations": {
  "move": {
    "bones": {"spin": {
      "rotate": [{"time": 0, "angle": 0, "curve": [0.3333333, 0, 0.6666667, 0]}, {"time": 1, "angle": 90}],
      "shear": [{"time": 0, "x": 5}]}},
    "slots": {"cloth": {"dark": [{"time": 0}]}},
    "deform": {"default": {"cloth": {"square": [{"time": 0}, {"time": 1, "offset": 2, "vertices": [4, 0]}]}}},
    "events": [{"time": 0.5, "name": "footstep", "string": "loud"}],
    "transform": {"anything": []}
  },
  "still": {"ik": {"reach": [{"time": 0, "mix": 0}]}}
}
})";

} // namespace skeleton_fixture
