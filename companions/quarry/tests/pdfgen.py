"""Small PDFs written by hand for the extractor's tests: pages of monospaced
text lines, which pdftotext -layout reads back with their columns."""

import hashlib


def _escape(line):
    return line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def _encode(line):
    # WinAnsiEncoding covers the dashes datasheets print.
    return _escape(line).encode("cp1252")


def pdf_bytes(pages, encrypt=False):
    """A PDF of `pages` (lists of text lines) in 9 pt Courier. With `encrypt`,
    the file carries a standard security handler whose user password is not
    empty, so no reader can open it without the password."""
    objects = []  # bodies, object n = index + 1

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>")
    page_ids = []
    pages_id = len(objects) + 2 * len(pages) + 1
    for lines in pages:
        stream = b"BT /F1 9 Tf 11 TL 36 800 Td\n"
        for line in lines:
            stream += b"(" + _encode(line) + b") Tj T*\n"
        stream += b"ET"
        content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        page_ids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 842] "
                            b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                            % (pages_id, font, content)))
    kids = b" ".join(b"%d 0 R" % p for p in page_ids)
    assert add(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(page_ids))) == pages_id
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    encrypt_id = None
    if encrypt:
        junk = hashlib.sha256(b"not the password").digest()
        encrypt_id = add(b"<< /Filter /Standard /V 1 /R 2 /O <%s> /U <%s> /P -44 >>"
                         % (junk.hex().encode(), junk[::-1].hex().encode()))

    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for n, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    trailer = b"/Size %d /Root %d 0 R" % (len(objects) + 1, catalog)
    if encrypt_id:
        trailer += b" /Encrypt %d 0 R /ID [<%s> <%s>]" % (encrypt_id, b"00" * 16, b"00" * 16)
    out += b"trailer\n<< " + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return out


def write_pdf(path, pages, encrypt=False):
    data = pdf_bytes(pages, encrypt)
    with open(path, "wb") as f:
        f.write(data)
    return hashlib.sha256(data).hexdigest()
