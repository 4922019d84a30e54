event_inherited();
image_angle += spin;
