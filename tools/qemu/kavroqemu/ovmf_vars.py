"""The variable store of an OVMF_VARS file: read, change and write it back.

Layout (all little-endian), as the firmware keeps it in its flash:
  firmware volume header   zero vector, the NV data file-system GUID,
                           length, "_FVH", attributes, header length, ...
  variable store header    at the header length: the authenticated variable
                           GUID, store size, format 0x5A, state 0xFE
  variables                each 4-byte aligned: the authenticated header
                           (start 0x55AA, state, attributes, monotonic count,
                           time, key index, name size, data size, vendor
                           GUID), the UCS-2 name with its NUL, the data;
                           erased flash (0xFF) after the last one
A variable is live in state 0x3F (added) or 0x3E (added, its replacement
being written); the firmware clears bits to delete. Time-based
authenticated variables (attribute 0x20: PK, KEK, db, dbx) keep the time of
their last authenticated write in the header; the firmware accepts a later
write only with a later time, so it is kept as read.

The Secure Boot databases db and dbx (vendor GUID d719b2cb-...) hold
EFI_SIGNATURE_LISTs, little-endian: the signature type GUID, the list size,
the size of a header after the list header (0 here), the size of each
signature (16 + its data), then the signatures, each the owner's GUID and
the data (a DER certificate for X509, a digest for SHA256, a digest and an
EFI_TIME of revocation for X509_SHA256).
"""

import struct
import uuid

FV_GUID = uuid.UUID("fff12b8d-7696-4c8b-a985-2747075b4f50")
AUTH_STORE_GUID = uuid.UUID("aaf32c78-947b-439a-a180-2e144ec37792")
LOADER_GUID = uuid.UUID("c6479e16-431b-4deb-b0c1-a407d43e911a")

NON_VOLATILE = 1
BOOT_ACCESS = 2
RUNTIME_ACCESS = 4
TIME_BASED_AUTHENTICATED = 0x20

IMAGE_SECURITY_GUID = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
CERT_X509_GUID = uuid.UUID("a5c059a1-94e4-4aa7-87b5-ab155c2bf072")
CERT_SHA256_GUID = uuid.UUID("c1c41626-504c-4092-aca9-41f936934328")
CERT_X509_SHA256_GUID = uuid.UUID("3bd2a492-96c0-4079-b420-fcf98ef103ed")
_SIGNATURE_LIST = struct.Struct("<16sIII")

_START = 0x55AA
_ADDED = 0x3F
_IN_DELETED_TRANSITION = 0x3E
_HEADER = struct.Struct("<HBBIQ16sIII16s")
_STORE_HEADER = struct.Struct("<16sIBBHI")


class StoreError(Exception):
    pass


class Variable:
    def __init__(self, guid, name, attributes, data, count=0, time=bytes(16), key_index=0):
        self.guid = guid
        self.name = name
        self.attributes = attributes
        self.data = bytes(data)
        # the authenticated header's fields, written back as read
        self.count = count
        self.time = bytes(time)
        self.key_index = key_index


class Store:
    def __init__(self, image, offset, size, variables):
        self.image = bytearray(image)
        self.offset = offset
        self.size = size
        self.variables = variables

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            image = f.read()
        if len(image) < 0x48 or image[40:44] != b"_FVH":
            raise StoreError("%s: not a firmware volume (no _FVH signature)" % path)
        if uuid.UUID(bytes_le=image[16:32]) != FV_GUID:
            raise StoreError("%s: not an NV variable store volume" % path)
        header_length = struct.unpack_from("<H", image, 48)[0]
        if header_length + _STORE_HEADER.size > len(image):
            raise StoreError("%s: truncated" % path)
        guid, size, fmt, state, _, _ = _STORE_HEADER.unpack_from(image, header_length)
        if uuid.UUID(bytes_le=guid) != AUTH_STORE_GUID:
            raise StoreError("%s: not an authenticated variable store" % path)
        if fmt != 0x5A or state != 0xFE:
            raise StoreError("%s: the variable store is not formatted and healthy" % path)
        if header_length + size > len(image):
            raise StoreError("%s: the variable store is larger than the file" % path)
        variables = {}
        position = header_length + _STORE_HEADER.size
        end = header_length + size
        while position + _HEADER.size <= end:
            (start, var_state, _, attributes, count, time, key_index, name_size, data_size,
             vendor) = _HEADER.unpack_from(image, position)
            if start != _START:
                break
            name_start = position + _HEADER.size
            data_start = name_start + name_size
            next_position = (data_start + data_size + 3) & ~3
            if next_position > end or name_size < 2 or name_size % 2:
                raise StoreError("%s: damaged variable at offset %#x" % (path, position))
            if var_state in (_ADDED, _IN_DELETED_TRANSITION):
                name = image[name_start:data_start - 2].decode("utf-16-le")
                key = (uuid.UUID(bytes_le=vendor), name)
                # a copy in transition gives way to its completed replacement
                if var_state == _ADDED or key not in variables:
                    variables[key] = Variable(key[0], name, attributes,
                                              image[data_start:data_start + data_size],
                                              count, time, key_index)
            position = next_position
        return cls(image, header_length, size, variables)

    def get(self, name, guid=LOADER_GUID):
        return self.variables.get((guid, name))

    def set(self, name, data, attributes=NON_VOLATILE | BOOT_ACCESS | RUNTIME_ACCESS,
            guid=LOADER_GUID):
        old = self.variables.get((guid, name))
        if old is not None and old.attributes == attributes:
            old.data = bytes(data)
        else:
            self.variables[(guid, name)] = Variable(guid, name, attributes, data)

    def add_signature(self, database, kind, data, owner=LOADER_GUID):
        """Appends one signature to db or dbx (made when missing); False when
        the database holds it already."""
        if database not in ("db", "dbx"):
            raise StoreError("no signature database %s" % database)
        old = self.get(database, IMAGE_SECURITY_GUID)
        current = old.data if old is not None else b""
        if any(entry == (kind, bytes(data)) for entry in signatures(current)):
            return False
        entry = owner.bytes_le + bytes(data)
        added = _SIGNATURE_LIST.pack(kind.bytes_le, _SIGNATURE_LIST.size + len(entry), 0,
                                     len(entry)) + entry
        self.set(database, current + added,
                 NON_VOLATILE | BOOT_ACCESS | RUNTIME_ACCESS | TIME_BASED_AUTHENTICATED,
                 IMAGE_SECURITY_GUID)
        return True

    def delete(self, name, guid=LOADER_GUID):
        return self.variables.pop((guid, name), None) is not None

    def write(self, path):
        """Writes the live variables compacted, then erased flash."""
        body = bytearray()
        for variable in self.variables.values():
            name = (variable.name + "\0").encode("utf-16-le")
            body += _HEADER.pack(_START, _ADDED, 0, variable.attributes, variable.count,
                                 variable.time, variable.key_index, len(name),
                                 len(variable.data), variable.guid.bytes_le)
            body += name + variable.data
            body += b"\xff" * (-len(body) % 4)
        room = self.size - _STORE_HEADER.size
        if len(body) > room:
            raise StoreError("%s: the variable store is full (%d bytes needed, %d free)"
                             % (path, len(body), room))
        start = self.offset + _STORE_HEADER.size
        image = self.image
        image[start:start + room] = bytes(body) + b"\xff" * (room - len(body))
        temporary = path + ".tmp"
        with open(temporary, "wb") as f:
            f.write(image)
        import os
        os.replace(temporary, path)


def signatures(data):
    """(type GUID, signature data) of every signature of a db or dbx value."""
    found = []
    position = 0
    while position + _SIGNATURE_LIST.size <= len(data):
        kind, size, header_size, signature_size = _SIGNATURE_LIST.unpack_from(data, position)
        end = position + size
        first = position + _SIGNATURE_LIST.size + header_size
        if end > len(data) or first > end or signature_size < 16:
            raise StoreError("damaged signature list at byte %d" % position)
        for start in range(first, end - signature_size + 1, signature_size):
            found.append((uuid.UUID(bytes_le=kind), data[start + 16:start + signature_size]))
        position = end
    return found


def _der_element(data, position):
    """(start of contents, end) of the DER element at position."""
    if position + 2 > len(data):
        raise StoreError("not a DER certificate")
    length = data[position + 1]
    start = position + 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or start + count > len(data):
            raise StoreError("not a DER certificate")
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    if start + length > len(data):
        raise StoreError("not a DER certificate")
    return start, start + length


def tbs_certificate(der):
    """The TBSCertificate of a DER certificate, header included: the bytes
    an EFI_CERT_X509_SHA256 entry of dbx hashes."""
    if not der or der[0] != 0x30:
        raise StoreError("not a DER certificate")
    inner, _ = _der_element(der, 0)
    if inner >= len(der) or der[inner] != 0x30:
        raise StoreError("not a DER certificate")
    _, end = _der_element(der, inner)
    return der[inner:end]


# the loader's records (headers/private/boot/loader_variables.h)
_CHOICE = struct.Struct("<II16s48s64s")


def choice_record(volume, state="", partition=None):
    if len(volume.encode()) >= 48 or len(state.encode()) >= 64:
        raise StoreError("volume names have at most 47 bytes, state names 63")
    guid = uuid.UUID(partition).bytes_le if partition else bytes(16)
    return _CHOICE.pack(1, 0, guid, volume.encode(), state.encode())


def trial_record(volume, state, tries, partition=None):
    return choice_record(volume, state, partition) + struct.pack("<II", tries, 0)


def describe(name, data):
    """A line for a loader variable's data, decoded where its form is known."""
    def text(field):
        return field.split(b"\0", 1)[0].decode("ascii", "replace")

    if len(data) in (_CHOICE.size, _CHOICE.size + 8) and name in (
            "KavroDefault", "KavroOneShot", "KavroTrial"):
        version, _, partition, volume, state = _CHOICE.unpack_from(data)
        line = "volume=%s state=%s" % (text(volume), text(state) or "(current)")
        if any(partition):
            line += " partition=%s" % uuid.UUID(bytes_le=partition)
        if len(data) == _CHOICE.size + 8:
            left, done = struct.unpack_from("<II", data, _CHOICE.size)
            line += " tries_left=%d tries_done=%d" % (left, done)
        return line
    if name == "KavroBootFellBack" and len(data) == 1:
        return "fell_back=%d" % data[0]
    return "hex=" + data.hex()
