# Writes one icon of the program: the source SVG with every "currentColor"
# replaced by COLOR and, when SLASH is true, a diagonal stroke added over it.
#
#   cmake -DIN=<source.svg> -DOUT=<icon.svg> -DCOLOR=<#rrggbb> [-DSLASH=ON] -P make_svg.cmake
foreach(var IN ITEMS IN OUT COLOR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "make_svg.cmake: ${var} is not set")
    endif()
endforeach()

file(READ "${IN}" svg)
string(FIND "${svg}" "<svg" svg_start)
if(svg_start EQUAL -1)
    message(FATAL_ERROR "make_svg.cmake: ${IN} is not an SVG file")
endif()
string(REPLACE "currentColor" "${COLOR}" svg "${svg}")

if(SLASH)
    string(FIND "${svg}" "</svg>" close_start REVERSE)
    string(SUBSTRING "${svg}" 0 ${close_start} body)
    set(svg "${body}  <path d=\"M1.5 1.5l13 13\" stroke=\"${COLOR}\" stroke-width=\"1.3\" stroke-linecap=\"round\"/>
</svg>
")
endif()

file(WRITE "${OUT}" "${svg}")
