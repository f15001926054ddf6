// Loads an image of veskasm into a 16-bit memory with $readmemb and prints
// every word, one per line, so that tests/ci/hdl.sh can compare the words
// with the image. The word after the last one is printed too: it must stay
// unknown, or $readmemb read more words than the image has lines.
//
//   vvp readmem_tb +image=prog.bin +words=N
`timescale 1ns / 1ns
module readmem_tb;
  reg [15:0] mem [0:65535];
  reg [1023:0] image;
  integer words;
  integer i;

  initial begin
    if (!$value$plusargs("image=%s", image) || !$value$plusargs("words=%d", words)) begin
      $display("usage: vvp readmem_tb +image=FILE +words=N");
      $finish;
    end
    if (words < 1 || words > 65535) begin
      $display("words must lie in 1 to 65535");
      $finish;
    end
    $readmemb(image, mem);
    for (i = 0; i <= words; i = i + 1)
      $display("%b", mem[i]);
    $finish;
  end
endmodule
