# The sample's histogram with the chosen threshold; called by make_docs.sh
# with data, threshold and output set.
set terminal pngcairo size 800,360 font "sans,11"
set output output
set xrange [-1:256]
set xtics 0, 32, 255
set yrange [0:*]
set format y "%.0s%c"
set xlabel "grey level"
set ylabel "pixels"
set key top right
set style fill solid 1.0 noborder
set arrow 1 from threshold, graph 0 to threshold, graph 1 nohead lw 2 lc rgb "#d62728"
set label 1 sprintf(" threshold = %d", threshold) at threshold, graph 0.6 left tc rgb "#d62728"
plot data using 1:2 with boxes lc rgb "#4d4d4d" title "pixels per grey level"
