// Loads a file of veskimg into a 16-bit memory with $readmemh or $readmemb
// and prints every word in binary, one per line, and the word after the last
// one, which must keep the marker 5A5A that every word holds before loading
// (the memory is one word longer than any image of the tests).
//
//   +file=NAME +words=N +hex (or +bin)
module load_tb;
  reg [15:0] mem [0:65536];
  reg [1023:0] file;
  integer words;
  integer i;

  initial begin
    if (!$value$plusargs("file=%s", file) || !$value$plusargs("words=%d", words)) begin
      $display("usage: +file=NAME +words=N +hex|+bin");
      $finish;
    end
    for (i = 0; i <= 65536; i = i + 1)
      mem[i] = 16'h5A5A;
    if ($test$plusargs("hex"))
      $readmemh(file, mem);
    else
      $readmemb(file, mem);
    for (i = 0; i <= words; i = i + 1)
      $display("%b", mem[i]);
    $finish;
  end
endmodule
