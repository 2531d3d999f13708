# Test-environment stand-in: the exceptions that nrfutil's serial DFU imports from
# pc_ble_driver_py (see __init__.py).


class NordicSemiException(Exception):
    def __init__(self, message, error_code=None):
        super().__init__(message)
        self.error_code = error_code


class IllegalStateException(NordicSemiException):
    pass
