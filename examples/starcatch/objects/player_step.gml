var dx, dy;
dx = 0;
dy = 0;
if (keyboard_check(vk_left) || keyboard_check(ord("A"))) dx -= 1;
if (keyboard_check(vk_right) || keyboard_check(ord("D"))) dx += 1;
if (keyboard_check(vk_up) || keyboard_check(ord("W"))) dy -= 1;
if (keyboard_check(vk_down) || keyboard_check(ord("S"))) dy += 1;
x = clamp(x + dx * 4, 12, room_width - 12);
y = clamp(y + dy * 4, 52, room_height - 12);
image_angle = -dx * 10;
global.px = x;
global.py = y;
// While the shield lasts the ship blinks and nothing hurts it.
if (shield > 0) {
    shield -= 1;
    if ((shield div 5) mod 2 == 0) image_alpha = 0.35; else image_alpha = 1;
} else {
    image_alpha = 1;
}
