var i, goal;
draw_set_colour(make_colour_rgb(0, 0, 30));
draw_rectangle(0, 0, room_width, 36, false);
// Progress towards the winning score.
goal = min(score, 200) / 200;
draw_set_colour(make_colour_rgb(255, 200, 40));
draw_rectangle(0, 34, room_width * goal, 37, false);
draw_set_font(fnt_main);
draw_set_colour(c_white);
draw_set_halign(fa_left);
draw_text(10, 8, "Score: " + string(score));
draw_set_halign(fa_center);
if (global.timeleft <= 10) draw_set_colour(make_colour_rgb(255, 90, 90));
draw_text(room_width / 2, 8, "Time: " + string(global.timeleft));
draw_set_halign(fa_left);
for (i = 0; i < lives; i += 1) {
    draw_sprite_ext(spr_ship, 0, room_width - 20 - i * 24, 18, 0.7, 0.7, 0, c_white, 1);
}
