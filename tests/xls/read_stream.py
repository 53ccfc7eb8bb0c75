#!/usr/bin/python3
"""Copies the stream "Workbook" of a compound file to another file, using xlrd's compound file
reader. Any complaint of the reader about the file's structure fails the run."""
import io
import sys

from xlrd import compdoc


def main(source, target):
    with open(source, "rb") as f:
        data = f.read()
    log = io.StringIO()
    doc = compdoc.CompDoc(data, logfile=log)
    stream = doc.get_named_stream("Workbook")
    if log.getvalue():
        sys.exit("compound file reader complained:\n" + log.getvalue())
    if stream is None:
        sys.exit("no Workbook stream")
    with open(target, "wb") as f:
        f.write(stream)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
