#HUFFTABLE ; a table
table:
	JUMPNODE(1, leaf)
	ENDNODE(2, 3, 4)
leaf:	ENDNODE(1, 0, 6)
	JUMPNODE(2, table + 1)
