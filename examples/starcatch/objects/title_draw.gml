var cx;
cx = room_width / 2;
draw_set_halign(fa_center);
draw_set_font(fnt_title);
draw_set_colour(make_colour_rgb(255, 210, 60));
draw_text(cx, 100, "STAR CATCHER");
draw_set_font(fnt_main);
draw_set_colour(c_white);
draw_text(cx, 190, "Catch the stars, dodge the rocks and the comet.");
draw_text(cx, 216, "Fly with the arrow keys or WASD. 200 points wins.");
if (blink) {
    draw_set_colour(make_colour_rgb(120, 230, 255));
    draw_text(cx, 330, "Press ENTER to start");
}
draw_set_halign(fa_left);
// The cast, turning slowly.
draw_sprite_ext(spr_ship, 0, cx, 280, 1.5, 1.5, 0, c_white, 1);
draw_sprite_ext(spr_star, 0, cx - 90, 280, 1.5, 1.5, spin, c_white, 1);
draw_sprite_ext(spr_rock, 0, cx + 90, 280, 1.2, 1.2, -spin, c_white, 1);
draw_sprite_ext(spr_comet, 0, cx + 150, 280, 1.2, 1.2, 0, c_white, 0.6 + 0.4 * dsin(spin * 4));
