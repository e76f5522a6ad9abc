// A small scene for the demo: a red sphere orbiting a blue box over a chequered floor.
// The animation clock (+K) runs from 0 to 1 over one orbit.
#version 3.7;
global_settings { assumed_gamma 1.0 }

camera {
  location <0, 3, -7>
  look_at <0, 0.6, 0>
}
light_source { <-6, 10, -8> color rgb <1, 1, 1> }
light_source { <6, 4, -4> color rgb <0.4, 0.4, 0.45> shadowless }
sky_sphere { pigment { gradient y color_map { [0 color rgb <0.55, 0.7, 0.95>] [1 color rgb <0.15, 0.25, 0.6>] } } }

plane {
  y, 0
  pigment { checker color rgb <0.9, 0.9, 0.85> color rgb <0.25, 0.3, 0.3> }
  finish { diffuse 0.8 }
}

box {
  <-0.7, 0, -0.7>, <0.7, 1.4, 0.7>
  pigment { color rgb <0.2, 0.35, 0.9> }
  finish { phong 0.4 }
  rotate y * 45
}

sphere {
  <0, 0.6, 0>, 0.6
  pigment { color rgb <0.95, 0.2, 0.15> }
  finish { phong 0.8 phong_size 60 }
  translate x * 2.4
  rotate y * 360 * clock
}
