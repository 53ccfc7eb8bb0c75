#!/usr/bin/perl
# Writes the benchmark's calendar sheet with Spreadsheet::WriteExcel, the same cells, formats and
# widths as the C++ benchmark, and prints the seconds the writing took (building the cells and
# closing the file; starting Perl and loading the module are left out).
#
#   writeexcel.pl <file.xls> <rows>
use strict;
use warnings;
use Spreadsheet::WriteExcel;
use Time::HiRes qw(time);

my ($file, $rows) = @ARGV;
die "usage: $0 <file.xls> <rows>\n" unless defined $rows;

my $start = time;
my $book = Spreadsheet::WriteExcel->new($file) or die "cannot create $file: $!\n";
my $sheet = $book->add_worksheet('Lote 3');
my %font = (font => 'Tahoma', size => 8);
my $header = $book->add_format(%font, bold => 1);
my $plain = $book->add_format(%font);
my $date = $book->add_format(%font, num_format => 'dd/mm/yyyy');
my $number = $book->add_format(%font, num_format => '#,##0.00');
my $footer_plain = $book->add_format(%font, top => 1);
my $footer_number = $book->add_format(%font, num_format => '#,##0.00', top => 1);

# Widths in characters of a 6-pixel digit, as the C++ writer sets them from pixels.
my @widths = (undef, 60, 91, 95, 98, 57, undef);
for my $c (0 .. $#widths) {
    $sheet->set_column($c, $c, $widths[$c] / 6) if defined $widths[$c];
}
my @captions = ('No. de riego', 'Fecha', 'Lamina neta (cm)', 'Lamina bruta (cm)',
                'Tiempo de riego (h)', "GDA (\x{b0}C)", "Etapa fenol\x{f3}gica");
$sheet->write_string(0, $_, $captions[$_], $header) for 0 .. $#captions;

my @stages = ('EMERGENCIA', 'ESPIGAMIENTO', "FLORACI\x{d3}N", "MADUREZ FISIOL\x{d3}GICA");
my ($net, $gross, $dgca) = (0, 0, 0);
for my $i (0 .. $rows - 1) {
    my $lamina = 6.5 + 0.37 * ($i % 17);
    my $bruta = $lamina / 0.65;
    my $tiempo = (($bruta * 12.5) / 80) * 27.77777777777778;
    $dgca += 37.3 + ($i % 5);
    $net += $lamina;
    $gross += $bruta;
    my $r = $i + 1;
    $sheet->write_number($r, 0, $i + 1, $plain);
    $sheet->write_number($r, 1, 45366 + $i, $date);
    $sheet->write_number($r, 2, $lamina, $number);
    $sheet->write_number($r, 3, $bruta, $number);
    $sheet->write_number($r, 4, $tiempo, $number);
    $sheet->write_number($r, 5, $dgca, $number);
    $sheet->write_string($r, 6, $stages[$i % 4], $plain);
}
my $f = $rows + 1;
$sheet->write_number($f, 0, $rows, $footer_plain);
$sheet->write_number($f, 2, $net, $footer_number);
$sheet->write_number($f, 3, $gross, $footer_number);
$sheet->write_number($f, 5, $dgca, $footer_number);
$book->close() or die "cannot write $file: $!\n";
printf "%.6f\n", time - $start;
