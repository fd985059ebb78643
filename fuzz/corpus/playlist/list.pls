[playlist]
File1=a.wav
Title1=A
File2=n.m3u
File3=list.pls
NumberOfEntries=3
Version=2
