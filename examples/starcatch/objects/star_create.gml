image_speed = 0.08;
