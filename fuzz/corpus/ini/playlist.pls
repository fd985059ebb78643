[playlist]
NumberOfEntries=2
File1=/music/Björk/01 Jóga.flac
Title1=Jóga
Length1=305
File2=http://radio.example/stream
Title2=Radio
Length2=-1
Version=2
