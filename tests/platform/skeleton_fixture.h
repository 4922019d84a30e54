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
// the hit box spans x -10..10 and y 0..30 upwards from the root.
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
"animations": {
  "walk": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1.5, "angle": 90}]}}},
  "idle": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 60}, {"time": 0.5, "angle": 60}]}},
           "slots": {"body": {"color": [{"time": 0, "color": "ff0000ff"}]}}}
}
})";

} // namespace skeleton_fixture
