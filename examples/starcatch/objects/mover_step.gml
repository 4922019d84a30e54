// Bounce off the edges of the play field; the band under the score line is its top.
if ((bbox_left < 0 && hspeed < 0) || (bbox_right >= room_width && hspeed > 0)) {
    hspeed = -hspeed;
}
if ((bbox_top < 40 && vspeed < 0) || (bbox_bottom >= room_height && vspeed > 0)) {
    vspeed = -vspeed;
}
