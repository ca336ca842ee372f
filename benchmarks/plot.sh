#!/usr/bin/env bash
# The benchmarks' plots, drawn with gnuplot from the figures a run wrote, so
# that the plots in docs/plots stay those of the latest run. Installs
# Debian's gnuplot-nox with apt when it is missing (as root).
#
#   benchmarks/plot.sh fanout DATA PNG   DATA: "N command client seconds" lines
#   benchmarks/plot.sh rates DATA PNG    DATA: "client down up" lines (MB/s)
set -euo pipefail
kind=$1 data=$2 png=$3
if ! command -v gnuplot >/dev/null; then
    echo "plot.sh: installing gnuplot-nox" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gnuplot-nox >/dev/null
fi
mkdir -p "$(dirname "$png")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $kind in
fanout)
    # One panel per command: seconds against the number of hosts, a line per
    # client. The data's rows are split into one file per command and client.
    panels=()
    while read -r command; do panels+=("$command"); done < <(awk '{print $2}' "$data" | awk '!seen[$0]++')
    clients=()
    while read -r client; do clients+=("$client"); done < <(awk '{print $3}' "$data" | awk '!seen[$0]++')
    {
        echo "set terminal pngcairo size $((420 * ${#panels[@]})),380 font ',10'"
        echo "set output '$png'"
        echo "set multiplot layout 1,${#panels[@]} title 'fan-out: whole run against the number of hosts (-f 64)'"
        echo "set xlabel 'hosts'; set ylabel 'seconds'; set grid; set key top left; set yrange [0:*]"
        for command in "${panels[@]}"; do
            plots=()
            for client in "${clients[@]}"; do
                awk -v c="$command" -v k="$client" '$2 == c && $3 == k {print $1, $4}' "$data" | sort -n \
                    >"$work/$command-$client"
                [[ -s $work/$command-$client ]] && plots+=("'$work/$command-$client' with linespoints title '$client'")
            done
            echo "set title '$command'"
            (IFS=,; echo "plot ${plots[*]}")
        done
        echo "unset multiplot"
    } >"$work/plot.gp"
    ;;
rates)
    {
        echo "set terminal pngcairo size 560,380 font ',10'"
        echo "set output '$png'"
        echo "set title 'transfer rate over one connection (MB/s, median)'"
        echo "set style data histograms; set style histogram clustered gap 1; set style fill solid 0.8 border -1"
        echo "set ylabel 'MB/s'; set yrange [0:*]; set grid ytics; set key top right"
        echo "plot '$data' using 2:xtic(1) title 'download', '' using 3 title 'upload'"
    } >"$work/plot.gp"
    ;;
*)
    echo "plot.sh: unknown plot $kind" >&2
    exit 2
    ;;
esac
gnuplot "$work/plot.gp"
echo "plot: $png"
