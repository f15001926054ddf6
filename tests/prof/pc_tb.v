// A testbench that steps a program counter through a path of addresses and
// records it as testbenches do: a value change dump of every signal, and the
// PC in hexadecimal (and in decimal, for comparison) on every rising clock
// edge where the core's valid output is 1.
//
//   path.hex   the addresses, one per line ($readmemh)
//   +n=N       how many of them
// It writes pc.vcd, pc.hex and pc.dec in the directory it runs in. The PC
// sampled at an edge is the one that two edges before loaded, so the records
// hold path[j] for each j with valid_of(j) = 1, in order.
`timescale 1ns / 1ns
module pc_core(input clk, input [15:0] target, input target_valid,
               output reg [15:0] pc, output reg valid);
  always @(posedge clk) begin
    pc <= target;
    valid <= target_valid;
  end
endmodule

module pc_tb;
  reg clk = 0;
  reg [15:0] target = 0;
  reg target_valid = 0;
  reg [15:0] path [0:65535];
  reg [7:0] noise = 0;  // a signal that changes with every edge, dumped too
  integer i = 0;
  integer n = 0;
  integer hex_file, dec_file;

  pc_core cpu(.clk(clk), .target(target), .target_valid(target_valid), .pc(), .valid());

  initial begin
    if (!$value$plusargs("n=%d", n)) n = 0;
    $readmemh("path.hex", path);
    hex_file = $fopen("pc.hex", "w");
    dec_file = $fopen("pc.dec", "w");
    $dumpfile("pc.vcd");
    $dumpvars(0, pc_tb);
  end

  always #5 clk = ~clk;

  always @(posedge clk) begin
    if (cpu.valid === 1'b1) begin
      $fwrite(hex_file, "%h\n", cpu.pc);
      $fwrite(dec_file, "%0d\n", cpu.pc);
    end
    target <= path[i];
    // Every fifth address is not valid, and none after the path's end.
    target_valid <= i < n && i % 5 != 2;
    noise <= noise + 8'd37;
    i <= i + 1;
  end

  always @(negedge clk) begin
    if (i == n + 3) begin
      $fclose(hex_file);
      $fclose(dec_file);
      $finish;
    end
  end
endmodule
